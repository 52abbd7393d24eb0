// The three log kinds of the viewer: their keys, titles and columns.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cv::logs {

enum class LogKind { kEvent, kTraffic, kSecurity };

struct LogColumn {
    const char* caption;
    int width;  // pixels; 0: the caption's width plus 25
};

// "event.log", "traffic.log", "security.log".
std::string_view KeyOf(LogKind kind);
std::optional<LogKind> KindOfKey(std::string_view key);
// "Event Log", "Traffic Log", "Security Log".
const char* TitleOf(LogKind kind);
std::span<const LogColumn> ColumnsOf(LogKind kind);

// The widest row of any kind.
inline constexpr int kMaxColumns = 10;

}  // namespace cv::logs
