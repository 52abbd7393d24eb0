// FeatureSwitches without a window: a view that records what the window
// would show, the driver session on the recording device, and the messages
// posted to the main window queued until Pump() hands them over on the
// test's thread, as the window's event loop does.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/features/feature_switches.h"
#include "core/shell/shell_ids.h"
#include "platform/main_window_message.h"
#include "tests/core/driver_interface/session_fixture.h"
#include "tests/support/wait_until.h"

namespace cv::test {

class RecordingView : public shell::SwitchView {
  public:
    void SetStatusText(const std::string& text) override { status = text; }
    bool IsChecked(int control_id) const override {
        auto it = checked.find(control_id);
        return it != checked.end() && it->second;
    }
    void SetChecked(int control_id, bool on) override { checked[control_id] = on; }
    std::string StopAllText() const override { return stop_all; }
    void SetStopAllText(const std::string& text) override { stop_all = text; }
    void SetTrayIcon(int icon_id) override { tray_icon = icon_id; }
    void SetTrayTip(const std::string& text) override { tray_tip = text; }
    void StartTimer() override { timer = true; }
    void KillTimer() override { timer = false; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowTrayNotice(const std::string& text) override { notices.push_back(text); }
    void BroadcastDestroyNotify() override { ++destroy_notifies; }
    std::string Title() const override { return shell::kWindowTitle; }

    std::vector<std::string> TakeMessages() { return std::exchange(messages, {}); }

    std::string status;
    std::map<int, bool> checked;
    std::string stop_all = shell::kStopAllText;
    int tray_icon = 0;
    std::string tray_tip;
    bool timer = false;
    std::vector<std::string> messages;
    std::vector<std::string> notices;
    int destroy_notifies = 0;
};

class SwitchesFixture : public SessionFixture {
  public:
    // The main window's receiver, in place of the session fixture's.
    SwitchesFixture() {
        WriteFilters(ReadShippedFilters());
        SetMainWindowReceiver([this](unsigned msg, uintptr_t, intptr_t lparam) {
            std::lock_guard lock(mutex_);
            posted_.push_back({msg, lparam});
        });
    }
    ~SwitchesFixture() {
        // The features' threads end with the switches, before the receiver goes.
        switches_.reset();
        session_.reset();
        SetMainWindowReceiver({});
    }

    shell::FeatureSwitches& Start(std::unique_ptr<shell::IntrusionProtection> ips = nullptr,
                                  std::unique_ptr<shell::PopUpPrevention> popups = nullptr) {
        session_.emplace(connector, Options());
        switches_.emplace(view, *session_, std::move(ips), std::move(popups));
        return *switches_;
    }
    // The switches go, as with the window at the program's end.
    void End() { switches_.reset(); }
    // A click on a switch's check box: its state, then its switch.
    void Switch(int id, bool on) {
        view.SetChecked(id, on);
        if (id == shell::kIdFirewallSwitch)
            switches_->FirewallSwitch();
        else if (id == shell::kIdIntrusionSwitch)
            switches_->IntrusionSwitch();
        else
            switches_->PopupSwitch();
    }

    // Hands WM_IPS_FINISHED to the switches and keeps the error reports
    // (without the missing log service's).
    void Pump() {
        for (;;) {
            Posted m;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty())
                    return;
                m = posted_.front();
                posted_.pop_front();
            }
            // Once the switches have gone, as with the window, nothing is delivered.
            if (m.msg == shell::kWmIpsFinished && switches_)
                switches_->IpsFinished(static_cast<int>(m.lparam));
            else if (m.msg == kWmErrorReport && m.lparam != kErrorLogServiceMissing)
                reports_.push_back(static_cast<int>(m.lparam));
        }
    }
    template <typename Done>
    bool PumpUntil(Done&& done) {
        return WaitUntil([&] {
            Pump();
            return done();
        });
    }
    std::vector<int> TakeReports() {
        Pump();
        return std::exchange(reports_, {});
    }

    shell::FeatureSwitches& switches() { return *switches_; }
    DriverInterface& session() { return *session_; }

    RecordingView view;

  private:
    struct Posted {
        unsigned msg;
        intptr_t lparam;
    };
    std::mutex mutex_;
    std::deque<Posted> posted_;
    std::vector<int> reports_;
    std::optional<DriverInterface> session_;
    std::optional<shell::FeatureSwitches> switches_;
};

}  // namespace cv::test
