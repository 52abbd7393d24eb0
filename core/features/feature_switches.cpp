/*
 * Runs the firewall, intrusion and pop-up switches, acting on the driver session or the feature
 * threads and then bringing the window's text, tray and log into line. A switch handler compares
 * its check box with its own on flag, so a call that changes nothing returns early. Intrusion
 * protection ends in two steps: a stop is only requested, and the flag falls when IpsFinished gets
 * the result code. A restart takes the same path, with restart_pending_ carrying it from the stop
 * to the next start.
 */
#include "core/features/feature_switches.h"

#include "core/shell/shell_ids.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"

namespace cv::shell {

namespace {

constexpr const char* kFirewallOnText = "Firewall is Activated!";
constexpr const char* kFirewallOffText = "Firewall is Deactivated!";
constexpr const char* kProtectionOnText = "Maximum Intrusion Protection has been Activated!";
constexpr const char* kProtectionOffText = "Intrusion Protection is Deactivated!";
constexpr const char* kPopupsOnText = "Pop-up Prevention is Activated!";
constexpr const char* kPopupsOffText = "Pop-up Prevention is Deactivated!";
constexpr const char* kProgramControlText =
    "Enable and disable programs on your computer. Also view details of local ports that may be "
    "listening or connected to this IP address.";
constexpr const char* kTrayTip = "Corvane Personal Firewall";
constexpr const char* kMissingComponents =
    "Corvane Personal Firewall Components are missing. Please re-install.";

}  // namespace

FeatureSwitches::FeatureSwitches(SwitchView& view, DriverInterface& session,
                                 std::unique_ptr<IntrusionProtection> ips,
                                 std::unique_ptr<PopUpPrevention> popups)
    : view_(view), session_(session), ips_(std::move(ips)), popups_(std::move(popups)) {}

bool FeatureSwitches::access_stopped() const {
    return view_.StopAllText() != kStopAllText;
}

std::string FeatureSwitches::CategoryText(int category) const {
    switch (category) {
        case 0:
            // Either firewall state can carry a reason, a traffic log trouble when on or a load
            // fault when off, so callers that must show it use category 0 instead of the plain
            // constants.
            if (firewall_on_) {
                return traffic_trouble_.empty()
                           ? kFirewallOnText
                           : std::string(kFirewallOnText) +
                                 " Lines are not written: " + traffic_trouble_ + ".";
            }
            return off_reason_.empty() ? kFirewallOffText
                                       : std::string(kFirewallOffText) + " " + off_reason_;
        case 1:
            return protection_on_ ? kProtectionOnText : kProtectionOffText;
        case 2:
            return popups_on_ ? kPopupsOnText : kPopupsOffText;
        default:
            return kProgramControlText;
    }
}

void FeatureSwitches::FirewallSwitch() {
    if (view_.IsChecked(kIdFirewallSwitch)) {
        // A second call with the box still checked must not open the driver or start the timer
        // again.
        if (firewall_on_)
            return;
        // On failure firewall_on_ stays false and the box is unchecked to agree with it; the timer
        // and the tray icon change only after a successful open.
        if (!session_.OpenDriver()) {
            // The session has posted its own error report.
            view_.SetChecked(kIdFirewallSwitch, false);
            SwitchedOffBy(session_.load_fault());
            return;
        }
        firewall_on_ = true;
        // A successful open outdates the earlier load fault. Left in place, it would show up in
        // CategoryText(0) after the next ordinary switch-off.
        off_reason_.clear();
        view_.SetTrayTip(std::string(kTrayTip) + "\nThe firewall is on");
        view_.SetTrayIcon(kIconFirewallOn);
        LogEvent("Firewall Started.");
        view_.StartTimer();
        timer_running_ = true;
        view_.SetStatusText(kFirewallOnText);
        return;
    }
    if (!firewall_on_) {
        // With a reason recorded, the tray tip already tells it, and the plain tip would overwrite
        // it.
        if (off_reason_.empty())
            view_.SetTrayTip(std::string(kTrayTip) + "\nThe firewall is off");
        return;
    }
    // access_stopped() reads this text. Without putting it back, the next switch-on would begin
    // with access reported as stopped, and ReloadRule would do nothing.
    if (view_.StopAllText() == kResumeAllText)
        view_.SetStopAllText(kStopAllText);
    if (!session_.CloseDriver())
        return;
    if (timer_running_) {
        view_.KillTimer();
        timer_running_ = false;
    }
    firewall_on_ = false;
    view_.SetTrayIcon(kIconFirewallOff);
    view_.SetTrayTip(std::string(kTrayTip) + "\nThe firewall is off");
    LogEvent("Firewall Stopped.");
    view_.SetStatusText(kFirewallOffText);
}

void FeatureSwitches::SwitchedOffBy(const std::string& fault) {
    if (fault.empty())
        return;
    // Stored first because CategoryText(0) below builds its text from it. firewall_on_ must
    // already be false here, or that call returns the text for the on state.
    off_reason_ = fault;
    LogEvent("Firewall Stopped.");
    view_.SetStatusText(CategoryText(0));
    view_.SetTrayTip(std::string(kTrayTip) + "\nThe firewall is off: " + fault);
}

void FeatureSwitches::StopAllButton() {
    if (!firewall_on_) {
        view_.ShowMessage("Firewall Should be Activated to Stop the Internet Access!");
        return;
    }
    // The button's text changes only when the session call succeeds, so after a failure the next
    // press tries the same action again.
    if (!access_stopped()) {
        // Clears chains 0 .. count - 1, logging each failure, then logs the stop.
        if (session_.StopAll())
            view_.SetStopAllText(kResumeAllText);
        return;
    }
    // Closes, reopens (filters.dat loaded from scratch) and logs the resume.
    if (session_.ResumeAll())
        view_.SetStopAllText(kStopAllText);
}

void FeatureSwitches::ReloadRule() {
    if (!firewall_on_ || access_stopped())
        return;
    // A failed reload that leaves the session open changes nothing here; only a closed session
    // switches the feature off.
    if (session_.Reload() || session_.is_open())
        return;
    // Closed by a load that failed after all: the driver is back on its start-up rule.
    if (timer_running_) {
        view_.KillTimer();
        timer_running_ = false;
    }
    firewall_on_ = false;
    view_.SetChecked(kIdFirewallSwitch, false);
    view_.SetTrayIcon(kIconFirewallOff);
    SwitchedOffBy(session_.load_fault());
}

void FeatureSwitches::Tick() {
    std::string trouble = session_.traffic_trouble();
    // Compared with the text last told, so the status is rewritten when the trouble appears,
    // changes or clears, not on every tick.
    if (trouble != traffic_trouble_) {
        traffic_trouble_ = std::move(trouble);
        view_.SetStatusText(CategoryText(0));
    }
    // Each program refused an IPv6 socket is told once, in the tray too.
    session_.PruneAnswers([this](const std::string& text) { view_.ShowTrayNotice(text); });
}

void FeatureSwitches::IntrusionSwitch() {
    if (!ips_) {
        // Not built into this program: the switch stays off.
        view_.SetChecked(kIdIntrusionSwitch, false);
        return;
    }
    if (view_.IsChecked(kIdIntrusionSwitch)) {
        if (protection_on_)
            return;
        // Copied because the flag is cleared below, while the value still decides about the status
        // text and the messenger.
        bool restart = restart_pending_;
        if (!ips_->StartThread(restart))
            return;
        protection_on_ = true;
        // The restarted thread takes the pending restart in place of logging.
        restart_pending_ = false;
        // On a restart IpsFinished has left the status text alone, and the messenger was started
        // with the first run.
        if (!restart) {
            view_.SetStatusText(kProtectionOnText);
            ips_->StartMessenger();
        }
        return;
    }
    // protection_on_ is left true here; IpsFinished clears it once the thread's end has been
    // posted.
    if (protection_on_)
        ips_->RequestStop();
}

void FeatureSwitches::IpsFinished(int code) {
    // The code picks only the message. The steps after the switch run for every code, 0 and
    // unlisted ones included.
    switch (code) {
        case 10:
        case 11:
            PostErrorReport(code);
            break;
        case 12:
            view_.ShowMessage("Security Files are missing ! Run update now!");
            break;
        case 13:
            view_.ShowMessage("Sorry! Unable to check Intrusion with this network configuration!");
            break;
        case 60:
            view_.ShowMessage(kMissingComponents);
            break;
        case 14:
            view_.ShowMessage("Sorry! Unable to run Intrusion Protection System.Try Again!");
            break;
        case 15:
        case 16:
            LogEvent("Intrusion Protection System abnormal error.");
            break;
        default:
            break;
    }
    // Must be cleared before the restart below, where IntrusionSwitch would otherwise take
    // protection as running and return.
    protection_on_ = false;
    // With a restart pending the box is left as it stands, since a checked box is what makes
    // IntrusionSwitch start a thread.
    if (!restart_pending_) {
        view_.SetStatusText(kProtectionOffText);
        view_.SetChecked(kIdIntrusionSwitch, false);
        view_.BroadcastDestroyNotify();
    }
    // The ended run is let go before IntrusionSwitch starts the next one.
    if (ips_)
        ips_->Finished();
    if (!restart_pending_)
        LogEvent("Intrusion Protection System is deactivated.");
    else
        IntrusionSwitch();
}

void FeatureSwitches::AlertSettingsChanged() {
    // Only an accepted stop leads to a restart. The flag then waits for IpsFinished, which without
    // it would switch the feature off.
    if (protection_on_ && ips_ && ips_->RequestStop())
        restart_pending_ = true;
}

void FeatureSwitches::PopupSwitch() {
    if (!popups_) {
        view_.SetChecked(kIdPopupSwitch, false);
        return;
    }
    if (view_.IsChecked(kIdPopupSwitch)) {
        if (popups_on_)
            return;
        if (!popups_->StartThread(view_.Title()))
            return;
        popups_on_ = true;
        view_.SetStatusText(kPopupsOnText);
        // The flag survives PopupListChanged, so replacing the blocker for a new list logs no
        // second activation; an ordinary switch-off clears it.
        if (!popup_activation_logged_) {
            LogEvent("Popup Prevention System is activated.");
            popup_activation_logged_ = true;
        }
        return;
    }
    // Unlike intrusion protection, the flag can fall as soon as the stop is posted, as no result
    // code comes back.
    if (!popups_on_ || !popups_->PostStop())
        return;
    popups_on_ = false;
    view_.SetStatusText(kPopupsOffText);
    LogEvent("Popup Prevention System is deactivated.");
    popup_activation_logged_ = false;
}

void FeatureSwitches::PopupListChanged() {
    if (!popups_on_ || !popups_ || !popups_->PostStop())
        return;
    // Cleared so that PopupSwitch, finding the box checked, starts a new thread instead of
    // returning early.
    popups_on_ = false;
    PopupSwitch();
}

void FeatureSwitches::SwitchAllOff() {
    // The handlers act on the check box, so it is unchecked first; left checked, each would find
    // its feature already on and return.
    if (firewall_on_) {
        view_.SetChecked(kIdFirewallSwitch, false);
        FirewallSwitch();
    }
    if (protection_on_) {
        view_.SetChecked(kIdIntrusionSwitch, false);
        IntrusionSwitch();
    }
    if (popups_on_) {
        view_.SetChecked(kIdPopupSwitch, false);
        PopupSwitch();
    }
}

}  // namespace cv::shell
