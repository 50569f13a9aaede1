// The checks of the one runner that has no GoogleTest: the QEMU guest's static program. Each
// check is counted; a failed one (with show_passes, every one) is a line "FAIL NAME: DETAIL" or
// "ok NAME: DETAIL", NAME after the case under way.
#pragma once

#include <cstdio>
#include <string>

namespace zelvo::tests {

struct CheckRun {
    int passed = 0;
    int failed = 0;
    const char* case_name = "";  // the case under way, which names its checks
    bool show_passes = false;
};

inline CheckRun g_checks;

inline void check(const std::string& name, bool ok, const std::string& detail = {}) {
    ++(ok ? g_checks.passed : g_checks.failed);
    if (ok && !g_checks.show_passes) {
        return;
    }
    const std::string in_case =
        g_checks.case_name[0] != '\0' ? std::string(g_checks.case_name) + ": " : "";
    std::printf("%s %s%s: %s\n", ok ? "ok" : "FAIL", in_case.c_str(), name.c_str(), detail.c_str());
    std::fflush(stdout);
}

inline std::string shown(const std::string& value) {
    return value;
}
inline std::string shown(long long value) {
    return std::to_string(value);
}
inline std::string shown(int value) {
    return std::to_string(value);
}
inline std::string shown(bool value) {
    return value ? "true" : "false";
}

// Evaluates each side once.
template <typename A, typename B>
void check_equal(const std::string& name, const A& actual, const B& expected) {
    check(name, actual == expected, "got [" + shown(actual) + "]");
}

// "LABEL: N passed, N failed"; the exit status, 0 when none failed.
inline int finish_checks(const std::string& label) {
    std::printf("%s: %d passed, %d failed\n", label.c_str(), g_checks.passed, g_checks.failed);
    return g_checks.failed == 0 ? 0 : 1;
}

}  // namespace zelvo::tests

// A check named by its condition and line.
#define CHECK(cond) \
    ::zelvo::tests::check(std::string(#cond) + " (line " + std::to_string(__LINE__) + ")", (cond))
#define CHECK_EQ(a, b)           \
    ::zelvo::tests::check_equal( \
        std::string(#a " == " #b) + " (line " + std::to_string(__LINE__) + ")", (a), (b))
// A check of cond, named what (and its line), with detail shown.
#define CHECK_THAT(cond, what, detail)                                                            \
    ::zelvo::tests::check(std::string(what) + " (line " + std::to_string(__LINE__) + ")", (cond), \
                          (detail))
