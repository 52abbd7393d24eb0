// The blocker behind PopUpChecker: one X connection, the banned entries and
// the top-level windows it follows.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/cv_popcontrol/popup_match.h"
#include "popups/desktop_windows.h"

namespace cv::popcontrol {

class PopUpBlocker {
  public:
    // The name of the blocker's hidden window (dialog 2000).
    static constexpr const char* kWindowTitle = "Pop-up Checker";

    PopUpBlocker();

    // The display and the checker's hidden window; false without a display.
    bool Connect();
    bool connected() const { return desktop_ != nullptr; }
    // Reads PopUps.dat and checks every window on show; false (and error
    // report 25 posted) without a display.
    bool Start(std::string main_title);
    void Stop();
    // False once stopped, or once the display has gone.
    bool running() const { return running_; }

    int Fd() const { return running_ ? desktop_->Fd() : -1; }
    void HandleEvents();

    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }
    size_t closed_count() const { return closed_count_; }
    size_t entry_count() const { return matcher_ ? matcher_->size() : 0; }

    // A followed window; the list is kept sorted by id.
    struct Tracked {
        xcb_window_t id;
        bool closed;
    };

  private:
    Tracked* Find(xcb_window_t id);

    // One pass over the events waiting (read: those of the socket too);
    // false when there were none.
    bool HandleQueuedEvents(bool read);
    void WatchRoot();
    void Rescan();
    void Follow(const std::vector<xcb_window_t>& windows);
    void Check(const popups::DesktopWindow& window);

    std::unique_ptr<popups::XDesktop> desktop_;
    xcb_window_t own_window_ = 0;
    std::optional<PopUpMatcher> matcher_;
    std::string main_title_;
    std::string install_folder_;
    std::string lock_folder_;
    std::vector<Tracked> windows_;
    std::vector<Tracked> kept_;  // Rescan's buffer, kept between calls
    bool from_client_list_ = false;
    uint32_t root_mask_ = 0;
    bool running_ = false;
    pid_t own_pid_;
    size_t closed_count_ = 0;
};

}  // namespace cv::popcontrol
