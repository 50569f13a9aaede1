// The library links against the C runtime alone, so it supplies the one C++ runtime hook its
// abstract classes refer to. A pure virtual call can only be a bug in the library.
#include <cstdlib>

extern "C" void __cxa_pure_virtual() {
    std::abort();
}
