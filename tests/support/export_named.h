// An export of the library this program loaded, by its plain name, as a host that loads the
// library finds it; null when there is none of that name.
#pragma once

#include <dlfcn.h>

namespace zelvo::tests {

template <typename Function>
Function export_named(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace zelvo::tests
