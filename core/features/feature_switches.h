// The main window's feature switches: the firewall (the driver session),
// Stop All / Resume All, intrusion protection and pop-up prevention. The
// logic is free of widgets; the window is reached through SwitchView.
//
// The Stop-All button's text is the only record of stopped access: "Stop All"
// means access runs, anything else ("Resume All") that it is stopped.
#pragma once

#include <memory>
#include <string>

#include "core/driver_interface/driver_interface.h"
#include "core/shell/companion_windows.h"

namespace cv::shell {

class SwitchView {
  public:
    virtual ~SwitchView() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual bool IsChecked(int control_id) const = 0;
    virtual void SetChecked(int control_id, bool checked) = 0;
    virtual std::string StopAllText() const = 0;
    virtual void SetStopAllText(const std::string& text) = 0;
    virtual void SetTrayIcon(int icon_id) = 0;
    virtual void SetTrayTip(const std::string& text) = 0;
    virtual void StartTimer() = 0;
    virtual void KillTimer() = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // A notice from the tray icon, which does not wait for the user.
    virtual void ShowTrayNotice(const std::string& text) = 0;
    // CV_DESTROY_NOTIFY to every top-level window.
    virtual void BroadcastDestroyNotify() = 0;
    virtual std::string Title() const = 0;
};

class FeatureSwitches {
  public:
    // session: the program's driver session. ips and popups may be null: the
    // feature is not built in, and its switch stays off.
    FeatureSwitches(SwitchView& view, DriverInterface& session,
                    std::unique_ptr<IntrusionProtection> ips,
                    std::unique_ptr<PopUpPrevention> popups);

    // Each runs the switch as its check box now stands.
    void FirewallSwitch();
    void IntrusionSwitch();
    void PopupSwitch();
    void StopAllButton();

    // WM_IPS_FINISHED with its result code.
    void IpsFinished(int code);
    // The alert settings returned OK: protection restarts.
    void AlertSettingsChanged();
    // The pop-up title list returned OK: a new blocker reads the new list.
    void PopupListChanged();
    // The reload rule after filters.dat changed: close and reopen the
    // session unless the firewall is off or access is stopped.
    void ReloadRule();
    // The one-second timer; the firewall's status tells a traffic log that
    // cannot be written.
    void Tick();
    // The Exit path: every feature that is on is switched off.
    void SwitchAllOff();

    bool firewall_on() const { return firewall_on_; }
    bool protection_on() const { return protection_on_; }
    bool popups_on() const { return popups_on_; }
    bool access_stopped() const;
    // The status text of a category for the current states; the firewall's
    // says why it is off when filters.dat did not load.
    std::string CategoryText(int category) const;

  private:
    // The firewall did not come on because filters.dat did not load: the
    // stop line, the status text and the tray's tip say why.
    void SwitchedOffBy(const std::string& fault);

    SwitchView& view_;
    DriverInterface& session_;
    std::unique_ptr<IntrusionProtection> ips_;
    std::unique_ptr<PopUpPrevention> popups_;
    bool firewall_on_ = false;
    bool protection_on_ = false;
    bool popups_on_ = false;
    bool timer_running_ = false;
    bool restart_pending_ = false;
    std::string off_reason_;       // why the firewall could not be switched on
    std::string traffic_trouble_;  // the traffic log's, as the status last told it
    bool popup_activation_logged_ = false;
};

}  // namespace cv::shell
