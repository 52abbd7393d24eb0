/*
 * Fills a table of functions that open the companion windows; each call builds a fresh window,
 * runs it modally and destroys it on return.
 */
#include "gui/shell/companion_windows.h"

#include "gui/shell/custom_rules_dlg.h"
#include "gui/shell/network_dlg.h"
#include "logs/cv_log.h"
#include "pcontrol/program_control.h"

namespace cv::shell {

// Each window or feature sets its member here once it is built.
CompanionWindows InstalledCompanionWindows(const CompanionContext& context) {
    CompanionWindows windows;
    // The folder is captured by value, here and below, so the functions stay usable after the
    // context is gone.
    windows.log_viewer = [folder = context.install_folder] {
        CCv_Log viewer(nullptr);
        viewer.SetInstallFolder(folder);
        return viewer.exec();
    };
    windows.program_control = [folder = context.install_folder] {
        CProgramControl window(nullptr);
        window.SetInstallFolder(folder);
        int result = window.exec();
        // The change flag is read after exec has ended but while the window still exists; the
        // caller gets it along with the dialog's result.
        return ListDialogResult{result, window.RulesChanged() != 0};
    };
    windows.custom_rules = [folder = context.install_folder] {
        CCustomRulesDlg dialog(folder);
        int result = dialog.exec();
        return ListDialogResult{result, dialog.Modified()};
    };
    windows.network_neighbourhood = [folder = context.install_folder] {
        CNetworkDlg dialog(folder);
        return dialog.exec();
    };
    return windows;
}

}  // namespace cv::shell
