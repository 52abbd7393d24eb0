// The windows and features the main window opens or switches but does not
// own: the four companion libraries' dialogs, the program's own rule and
// settings dialogs, the indicator panels and the two outside features.
//
// Each is one member of CompanionWindows; an empty member is a window that
// is not built into this program, and the main window's button for it then
// does nothing at all (no child-window flag, no log line). Every dialog is
// modal, constructed with no parent and run on the GUI thread; the main
// window writes the child-window flag around the run and acts on the result.
// InstalledCompanionWindows() (gui/shell/installed_companion_windows.cpp)
// fills in what exists; tests hand the main window their own set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace cv::shell {

// What every companion window is given.
struct CompanionContext {
    std::string install_folder;
};

// The dialog result the main window tests for "OK".
inline constexpr int kDialogOk = 1;
// The options window's only result (both its apply and cancel paths).
inline constexpr int kOptionsResult = 2;

// A list dialog (custom rules, pop-up titles, program control): its end code
// and whether the user changed anything.
struct ListDialogResult {
    int result = 0;
    bool changed = false;
};

// The options window's end code and the four values it reports.
struct OptionsResult {
    int result = kOptionsResult;
    bool default_changed = false;  // the default traffic answer changed
    bool default_allow = true;     // its new value
    bool top_changed = false;      // always-on-top changed
    int top_value = 1;             // its new value
};

// The three slide-out indicator panels (memory, traffic, CPU), created hidden
// and owned by the main window. The panels report the end of their steps
// with WM_INDICATOR_DONE posted to the main window.
class IndicatorPanels {
  public:
    virtual ~IndicatorPanels() = default;
    // 0 when the capture adapter is usable, else the error-report code
    // (10 or 70: choose an adapter; 11: no capture device).
    virtual int CheckAdapter() = 0;
    // The memory panel slides out (opening) ...
    virtual void OpenMemoryPanel() = 0;
    // ... and reports; then the traffic and CPU panels follow it.
    virtual void OpenTrafficAndCpu(uintptr_t memory_panel) = 0;
    // Closing: the traffic and CPU panels slide in, then the memory panel.
    virtual void CloseTrafficAndCpu() = 0;
    virtual void CloseMemoryPanel() = 0;
    // Beside the shown main window (shown) or all three hidden.
    virtual void ShowPanels(bool shown) = 0;
};

// Intrusion protection: the outside component run on a protection thread.
// The feature posts WM_IPS_FINISHED (0x464, code as second parameter) to the
// main window when the protection has ended.
class IntrusionProtection {
  public:
    virtual ~IntrusionProtection() = default;
    // Creates and starts the protection thread; false when it cannot be
    // created. restart: started again after the alert settings changed.
    virtual bool StartThread(bool restart) = 0;
    // Starts the outside messenger (each switch-on, not on a restart).
    virtual void StartMessenger() = 0;
    // Asks the running protection to stop; false when no stop was set going.
    virtual bool RequestStop() = 0;
    // After WM_IPS_FINISHED: unloads the component and releases the thread.
    virtual void Finished() = 0;
};

// Pop-up prevention: the outside blocker run on PopUpThread.
class PopUpPrevention {
  public:
    virtual ~PopUpPrevention() = default;
    // Starts a new PopUpThread with the main window's title.
    virtual bool StartThread(const std::string& title) = 0;
    // Posts WM_STOP_POPUP_BLOCK (0, 1) to the running thread; false when the
    // post fails.
    virtual bool PostStop() = 0;
};

struct CompanionWindows {
    // Log viewer CCv_Log (Cv_Logs); its end code. After a result other than
    // 0 the viewer has cleared the child-window flag itself.
    std::function<int()> log_viewer;
    // Options window CMainApp (Cv_Options).
    std::function<OptionsResult()> options;
    // Program control CProgramControl (Cv_PControl); "programcontrol" is
    // written before the run. changed: the window changed filters.dat.
    std::function<ListDialogResult()> program_control;
    // Pop-up title list PopUpDlg (Cv_PopUps).
    std::function<ListDialogResult()> popup_list;
    // Custom rule list.
    std::function<ListDialogResult()> custom_rules;
    // Network neighbourhood dialog; its end code.
    std::function<int()> network_neighbourhood;
    // Intrusion-protection alert settings; its end code.
    std::function<int()> alert_settings;
    // The indicator panels, made once by the main window at initialisation.
    std::function<std::unique_ptr<IndicatorPanels>(QWidget* main_window)> indicators;
    // The two outside features.
    std::function<std::unique_ptr<IntrusionProtection>()> intrusion_protection;
    std::function<std::unique_ptr<PopUpPrevention>()> popup_prevention;
};

// The windows and features built into this program.
CompanionWindows InstalledCompanionWindows(const CompanionContext& context);

}  // namespace cv::shell
