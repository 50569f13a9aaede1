// The emulator a cross build's test programs run under (qemu-user, given by the build as
// ZELVO_TEST_EMULATOR), for the tests that start a second program of the build: without
// binfmt_misc the system cannot run the target's programs by itself. Empty in a native build.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace zelvo::tests {

inline std::vector<std::string> emulator_words() {
#ifdef ZELVO_TEST_EMULATOR
    std::istringstream words(ZELVO_TEST_EMULATOR);
    std::vector<std::string> split;
    for (std::string word; words >> word;) {
        split.push_back(word);
    }
    return split;
#else
    return {};
#endif
}

// The same, as the start of a shell command: "" or the words and a space.
inline std::string emulator_prefix() {
    std::string prefix;
    for (const std::string& word : emulator_words()) {
        prefix += word + " ";
    }
    return prefix;
}

}  // namespace zelvo::tests
