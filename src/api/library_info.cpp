// What the library says of itself: the load check, and its version.
#include <string_view>

#include "ZelvoDll.h"

#define ZELVO_STRINGIFY_(x) #x
#define ZELVO_STRINGIFY(x) ZELVO_STRINGIFY_(x)

namespace {

constexpr char kVersion[] = ZELVO_STRINGIFY(ZELVO_VERSION_MAJOR) "." ZELVO_STRINGIFY(
    ZELVO_VERSION_MINOR) "." ZELVO_STRINGIFY(ZELVO_VERSION_PATCH);
static_assert(std::string_view(kVersion) == ZELVO_PROJECT_VERSION,
              "the header's ZELVO_VERSION_* differ from the project's version");

}  // namespace

extern "C" ZELVO_API int32_t ZELVO_CALL test(void) {
    return 3;
}

extern "C" ZELVO_API const char* ZELVO_CALL ZelvoLibraryVersion(void) {
    return kVersion;
}
