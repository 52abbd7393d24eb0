#include "gui/shell/companion_windows.h"

#include "logs/cv_log.h"

namespace cv::shell {

// Each window or feature sets its member here once it is built.
CompanionWindows InstalledCompanionWindows(const CompanionContext& context) {
    CompanionWindows windows;
    windows.log_viewer = [folder = context.install_folder] {
        CCv_Log viewer(nullptr);
        viewer.SetInstallFolder(folder);
        return viewer.exec();
    };
    return windows;
}

}  // namespace cv::shell
