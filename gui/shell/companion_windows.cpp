#include "gui/shell/companion_windows.h"

namespace cv::shell {

// Each window or feature sets its member here once it is built.
CompanionWindows InstalledCompanionWindows(const CompanionContext& context) {
    (void)context;
    CompanionWindows windows;
    return windows;
}

}  // namespace cv::shell
