// The tool's exit statuses, as its --help footer states them.
#pragma once

namespace zelvo::cli {

inline constexpr int kReplied = 0;
inline constexpr int kNoReply = 1;
inline constexpr int kUsageOrRefused = 2;
inline constexpr int kCannotOpen = 3;
inline constexpr int kDeviceGone = 4;

}  // namespace zelvo::cli
