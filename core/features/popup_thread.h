// Pop-up prevention's threads: each PopUpThread owns one PopUpChecker and
// runs the message loop it works in, until WM_STOP_POPUP_BLOCK (0x482) with
// a non-zero second parameter arrives. The GUI only posts that message: it
// never waits for a running blocker, and a blocker never waits for the GUI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/shell/companion_windows.h"

namespace cv::shell {

inline constexpr unsigned kWmStopPopupBlock = 0x482;

class PopUpThread {
  public:
    // Starts the thread at once; Run() makes the checker with the title.
    // install_folder and lock_folder: where PopUps.dat and its lock are
    // (empty: the program's own).
    PopUpThread(std::string title, std::string install_folder, std::string lock_folder);
    // Joins: a thread is destroyed only after it was told to stop.
    ~PopUpThread();
    bool started() const { return thread_.joinable(); }
    // Queues a thread message; never blocks. False when it cannot be queued.
    bool PostThreadMessage(unsigned msg, uintptr_t wparam, intptr_t lparam);
    // The thread's loop has ended.
    bool ended() const;

  private:
    struct Queue;
    void Run();
    void RunChecker();

    std::string title_;
    std::string install_folder_;
    std::string lock_folder_;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

// The PopUpPrevention seam on PopUpThread; threads told to stop are kept
// until this object goes, then joined (they end without the GUI's help).
class PopUpThreads : public PopUpPrevention {
  public:
    explicit PopUpThreads(std::string install_folder = {}, std::string lock_folder = {});
    ~PopUpThreads() override;
    bool StartThread(const std::string& title) override;
    bool PostStop() override;

  private:
    std::string install_folder_;
    std::string lock_folder_;
    std::unique_ptr<PopUpThread> running_;
    std::vector<std::unique_ptr<PopUpThread>> stopped_;
};

}  // namespace cv::shell
