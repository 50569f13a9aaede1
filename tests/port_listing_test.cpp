// ZelvoListPorts: the sizing contract, the line format, and the list against sysfs read here on
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZelvoDll.h"

namespace zelvo::tests {
namespace {

namespace fs = std::filesystem;

// Two calls fetch the list: a null buffer with capacity 0 asks for the size, then a buffer of
// exactly that size takes the text. The size counts the closing NUL, so an empty list needs 1 and
// comes back as an empty string once the NUL is popped.
std::string listed() {
    const int32_t needed = ZelvoListPorts(nullptr, 0);
    EXPECT_GE(needed, 1);
    std::string text(static_cast<std::size_t>(needed), '?');
    EXPECT_EQ(ZelvoListPorts(text.data(), needed), needed);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

TEST(PortListing, SizingWritesNothingUntilTheWholeListFits) {
    const int32_t needed = ZelvoListPorts(nullptr, 0);
    ASSERT_GE(needed, 1);
    // One byte longer than the capacity passed, so a write just past the end shows too. With an
    // empty list, needed is 1, the capacity is 0 and one '?' is still there to check.
    std::string small(static_cast<std::size_t>(needed - 1) + 1, '?');
    EXPECT_EQ(ZelvoListPorts(small.data(), needed - 1), needed);
    EXPECT_EQ(small, std::string(small.size(), '?')) << "nothing written when it does not fit";
    char none = '?';
    EXPECT_EQ(ZelvoListPorts(&none, 0), needed);
    EXPECT_EQ(none, '?');
    EXPECT_EQ(ZelvoListPorts(nullptr, 16), ZELVO_REFUSED);
    EXPECT_EQ(ZelvoListPorts(&none, -1), ZELVO_REFUSED);
}

TEST(PortListing, EveryLineHasFourFieldsAndTheNamesAreSysfsTerminals) {
    const std::string text = listed();
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // The assertion leaves the test here, since with npos the next position, end + 1, would
        // wrap to 0 and the loop would start over.
        ASSERT_NE(end, std::string::npos) << "every line ends in LF";
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
        names.push_back(line.substr(0, line.find('\t')));
        at = end + 1;
    }
    // The same terminals, read from sysfs here: those with a device behind them, less the UART
    // slots that report no hardware (type 0).
    std::vector<std::string> expected;
    std::error_code ec;
    // With the error code, a directory that cannot be opened yields no entries instead of
    // throwing, so expected stays empty.
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        if (!fs::exists(entry.path() / "device")) {
            continue;
        }
        std::ifstream type(entry.path() / "type");
        std::string value;
        // A terminal with no readable type file is kept; only a type that reads exactly "0" drops
        // it.
        if (type && std::getline(type, value) && value == "0") {
            continue;
        }
        expected.push_back("/dev/" + entry.path().filename().string());
    }
    std::vector<std::string> sorted_names = names;
    // Sorting both sides leaves the listing order untested, but a missing or repeated name still
    // fails.
    std::sort(sorted_names.begin(), sorted_names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_names, expected);
}

}  // namespace
}  // namespace zelvo::tests
