// CCorvaneDlg: the program's main window (dialog 102). It owns the four
// categories of controls, the feature switches, the buttons that open the
// companion windows, the tray icon and the indicator panels, and receives
// the error reports and cvctl's reload requests. Closing it parks it in the tray; only the Exit
// path ends it (ended() is then emitted once).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/driver_interface/driver_interface.h"
#include "core/features/feature_switches.h"
#include "core/shell/companion_windows.h"
#include "core/shell/reload_request.h"
#include "gui/shell/companion_stacking.h"
#include "gui/shell/system_tray.h"
#include "options/program_profile.h"
#include "skin/skin_dialog.h"

class QAbstractButton;
class QAction;
class QMenu;
class QSocketNotifier;

namespace cv {
class CSkinLabel;
}

namespace cv::shell {

struct MainWindowServices {
    DriverInterface* session = nullptr;
    ProgramProfile profile = ProgramProfile::CurrentUser();
    CompanionWindows windows;
    std::string install_folder;
    // Where cvctl's reload requests arrive (cv_reload); empty: none are taken.
    std::string session_dir;
    // Opens the help page, false when it cannot; empty: the desktop's browser.
    std::function<bool(const std::string& path)> open_help;
    // Told once when there is no notification area; empty: standard error.
    std::function<void(const std::string& text)> tell;
};

class CCorvaneDlg : public CSkinDialog, private SwitchView {
    Q_OBJECT
  public:
    explicit CCorvaneDlg(MainWindowServices services);
    ~CCorvaneDlg() override;

    // The window's initialisation: tray icon, parking, indicator panels,
    // the stored switches, the firewall category, the cleared child flag.
    void Initialise();

    // A control's or a menu item's command.
    void OnCommand(int id);
    // A window message (posted messages arrive here on the GUI thread).
    void OnMessage(unsigned msg, uintptr_t wparam, intptr_t lparam);
    // The Exit path: destroy notice, every feature off, the window ends.
    void ExitPath();

    int category() const { return category_; }
    bool ended_already() const { return ended_; }
    CSystemTray& tray() { return tray_; }
    FeatureSwitches& switches() { return *switches_; }
    QMenu* caption_menu() const { return caption_menu_; }
    // The controls of a category, by id.
    static const std::vector<int>& CategoryControls(int category);

  signals:
    void ended();

  protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;  // Escape does nothing
    void OnCloseHotSpot() override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    // SwitchView
    void SetStatusText(const std::string& text) override;
    bool IsChecked(int control_id) const override;
    void SetChecked(int control_id, bool checked) override;
    std::string StopAllText() const override;
    void SetStopAllText(const std::string& text) override;
    void SetTrayIcon(int icon_id) override;
    void SetTrayTip(const std::string& text) override;
    void StartTimer() override;
    void KillTimer() override;
    void ShowMessage(const std::string& text) override;
    void ShowTrayNotice(const std::string& text) override;
    void BroadcastDestroyNotify() override;
    std::string Title() const override;

    void MakeControls();
    QAbstractButton* Button(int id) const;
    void SelectCategory(int category);
    void ShowWindow();
    void HideIntoTray();
    void SetTopmost(bool store, bool on);
    void Indicators();
    void SetIndicatorIcon(int icon);
    void IndicatorDone(uintptr_t panel);
    void ErrorReport(intptr_t code);
    void OpenHelp();
    void About();
    // A modal companion window run between child-window flags 1 and 0.
    // The result, or nothing when the window is not built in.
    template <typename Result>
    std::optional<Result> RunChild(const std::function<Result()>& run);
    void LogViewer();
    void Options();
    void OptionsResult(const shell::OptionsResult& result);
    void ProgramControl(bool programs_page);
    void PopupList();
    void CustomRules();
    void Neighbourhood();
    void AlertSettings();

    MainWindowServices services_;
    CSystemTray tray_;
    CompanionStacking stacking_{*this};
    std::unique_ptr<FeatureSwitches> switches_;
    std::unique_ptr<IndicatorPanels> panels_;
    std::optional<ReloadRequests> reloads_;
    std::unique_ptr<QSocketNotifier> reload_notifier_;  // goes before its socket
    CSkinLabel* status_ = nullptr;
    QMenu* caption_menu_ = nullptr;
    QAction* always_on_top_ = nullptr;
    int category_ = 0;
    int timer_ = 0;
    bool indicators_open_ = false;
    bool adapter_usable_ = false;
    bool exiting_ = false;
    bool ended_ = false;
};

}  // namespace cv::shell
