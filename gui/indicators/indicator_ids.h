// Dialog templates of the indicator panels; the controls' ids are their
// objectNames.
#pragma once

namespace cv::indicators {

inline constexpr int kRamTemplate = 162;
inline constexpr int kTrafficTemplate = 164;
inline constexpr int kCpuTemplate = 165;

}  // namespace cv::indicators
