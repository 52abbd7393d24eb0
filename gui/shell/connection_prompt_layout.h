// Where the controls of the connection prompt (dialog 184) sit, in pixels of
// the window. Kept apart from the window so tools that click it from outside
// (the desktop test) find a button without reading the widgets.
#pragma once

namespace cv::prompt_layout {

struct Rect {
    int x, y, width, height;
    int center_x() const { return x + width / 2; }
    int center_y() const { return y + height / 2; }
};

inline constexpr int kWidth = 400;
inline constexpr int kHeight = 276;
inline constexpr int kCaptionHeight = 29;  // the drag strip
// After each show the buttons ignore clicks and keys for this long, so a
// click or key meant for what stood there before answers nothing.
inline constexpr int kInputGuardMs = 500;

inline constexpr Rect kHeading{16, 31, 368, 48};           // 1076
inline constexpr Rect kApplicationLabel{20, 84, 120, 16};  // 1091
inline constexpr Rect kPath{20, 102, 360, 22};             // 1075

// Three rows of label and value in two columns.
inline constexpr int kRowTop = 130;
inline constexpr int kRowStep = 20;
inline constexpr int kRowHeight = 16;
inline constexpr int kLeftLabelX = 20, kLeftValueX = 115, kLeftValueWidth = 125;
inline constexpr int kRightLabelX = 245, kRightValueX = 345, kRightValueWidth = 45;
inline constexpr int kLabelWidth = 95;

inline constexpr Rect kRememberBox{20, 198, 18, 18};    // 1074
inline constexpr Rect kRememberText{40, 192, 345, 30};  // 1084
inline constexpr Rect kAllow{90, 234, 90, 28};          // 1
inline constexpr Rect kDeny{220, 234, 90, 28};          // 2

}  // namespace cv::prompt_layout
