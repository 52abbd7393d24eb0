/*
 * Fills a CompanionWindows with functions that create a window or feature at the moment they are
 * called. The dialog entries build their dialog on the stack, run it modally and copy out the
 * result before it is destroyed, so no dialog state carries over from one opening to the next. The
 * last three entries return heap objects instead, which live on with the caller.
 */
#include "core/shell/companion_windows.h"

#include "core/features/intrusion_protection.h"
#include "core/features/popup_thread.h"
#include "gui/indicators/indicator_group.h"
#include "gui/shell/alert_settings_dlg.h"
#include "gui/shell/custom_rules_dlg.h"
#include "gui/shell/message_box.h"
#include "gui/shell/network_dlg.h"
#include "logs/cv_log.h"
#include "options/cv_main_app.h"
#include "pcontrol/program_control.h"
#include "platform/local_address.h"
#include "popups/pop_up_dlg.h"

namespace cv::shell {

// Each window or feature sets its member here once it is built.
CompanionWindows InstalledCompanionWindows(const CompanionContext& context) {
    CompanionWindows windows;
    // The folder is captured by value, here and below, since the functions may be called after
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
        // The change flag travels beside the dialog result, so a caller can tell a cancelled list
        // with edits from an untouched one.
        return ListDialogResult{result, window.RulesChanged() != 0};
    };
    windows.custom_rules = [folder = context.install_folder] {
        CCustomRulesDlg dialog(folder);
        int result = dialog.exec();
        return ListDialogResult{result, dialog.Modified()};
    };
    // The result alone is enough here: this dialog ends with OK only when the choice was changed.
    windows.network_neighbourhood = [folder = context.install_folder] {
        CNetworkDlg dialog(folder);
        return dialog.exec();
    };
    windows.options = [folder = context.install_folder] {
        CMainApp window(nullptr);
        window.SetInstallFolder(folder);
        OptionsResult result;
        // exec() must return first, as the fields below are read for what the user left in them.
        result.result = window.exec();
        result.default_changed = window.allowChanged == 1;
        result.default_allow = window.allowValue != 0;
        result.top_changed = window.topChanged == 1;
        result.top_value = window.topValue;
        return result;
    };
    windows.popup_list = [folder = context.install_folder] {
        PopUpDlg dialog(nullptr);
        dialog.SetInstallFolder(folder);
        ListDialogResult result;
        result.result = dialog.exec();
        result.changed = dialog.changed != 0;
        return result;
    };
    windows.alert_settings = [] {
        CAlertSettingsDlg dialog;
        return dialog.exec();
    };
    windows.intrusion_protection = [folder = context.install_folder] {
        IpsProtectionOptions options;
        options.install_folder = folder;
        return std::make_unique<IpsProtection>(std::move(options));
    };
    windows.popup_prevention = [folder = context.install_folder] {
        return std::make_unique<PopUpThreads>(folder);
    };
    windows.indicators = [folder = context.install_folder](QWidget* main_window) {
        indicators::IndicatorServices services;
        // A function and not a stored address, so each call looks the address up again.
        services.traffic.local_address = [] { return LocalAddress(); };
        services.traffic.capture.helper_path = folder + "/" + capture::kHelperName;
        services.traffic.show_message = [](QWidget* owner, const std::string& text) {
            ShowMessageBox(owner, text);
        };
        return std::make_unique<indicators::IndicatorGroup>(main_window, std::move(services));
    };
    return windows;
}

}  // namespace cv::shell
