// The blocker behind PopUpChecker: one X connection, the banned entries and
// the top-level windows it follows.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "outside/cv_popcontrol/popup_match.h"
#include "popups/desktop_windows.h"

namespace cv::popcontrol {

class PopUpBlocker {
  public:
    PopUpBlocker();

    // The display and the checker's hidden window; false without a display.
    bool Connect();
    bool connected() const { return desktop_ != nullptr; }
    // Reads PopUps.dat and checks every window on show; false (and error
    // report 25 posted) without a display.
    bool Start(std::string main_title);
    void Stop();
    bool running() const { return running_; }

    int Fd() const { return running_ ? desktop_->Fd() : -1; }
    void HandleEvents();

    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }
    size_t closed_count() const { return closed_count_; }
    size_t entry_count() const { return matcher_ ? matcher_->size() : 0; }

  private:
    struct Tracked {
        bool closed = false;
    };

    // One pass over the events waiting; false when there were none.
    bool HandleQueuedEvents();
    void Rescan();
    void Follow(const std::vector<xcb_window_t>& windows);
    void Check(const popups::DesktopWindow& window);

    std::unique_ptr<popups::XDesktop> desktop_;
    xcb_window_t own_window_ = 0;
    std::optional<PopUpMatcher> matcher_;
    std::string main_title_;
    std::string install_folder_;
    std::string lock_folder_;
    std::unordered_map<xcb_window_t, Tracked> windows_;
    bool from_client_list_ = false;
    bool running_ = false;
    pid_t own_pid_;
    size_t closed_count_ = 0;
};

}  // namespace cv::popcontrol
