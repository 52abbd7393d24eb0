/*
 * Runs a pop-up checker on a thread of its own and lets the owner end it through a message queue.
 * PostThreadMessage fills the queue under its mutex and sets the wake event, which the loop in
 * RunChecker polls beside the checker's own handle. PopUpThreads keeps one running thread and
 * moves it to the stopped ones once its stop is queued.
 */
#include "core/features/popup_thread.h"

#include <poll.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "outside/cv_popcontrol/pop_up_checker.h"
#include "platform/local_event.h"

namespace cv::shell {

namespace {

// The program's checker: PopUpChecker with a destructor of its own.
class CPopUpChecker : public PopUpChecker {
  public:
    ~CPopUpChecker() override = default;
};

struct ThreadMessage {
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
};

}  // namespace

struct PopUpThread::Queue {
    std::optional<LocalEvent> wake = LocalEvent::Create(false, false);
    std::mutex mutex;
    std::deque<ThreadMessage> messages;
    std::atomic<bool> ended{false};
};

PopUpThread::PopUpThread(std::string title, std::string install_folder, std::string lock_folder)
    : title_(std::move(title)),
      install_folder_(std::move(install_folder)),
      lock_folder_(std::move(lock_folder)),
      queue_(std::make_shared<Queue>()) {
    // Without a wake event a stop could not reach the loop, so no thread is started and started()
    // stays false.
    if (queue_->wake)
        thread_ = std::thread([this] { Run(); });
}

PopUpThread::~PopUpThread() {
    if (thread_.joinable())
        thread_.join();
}

bool PopUpThread::PostThreadMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
    // This also guards the wake event below: a thread exists only where the event was created.
    if (!thread_.joinable())
        return false;
    {
        // Queued before the event is set, so the woken loop finds the message.
        std::lock_guard lock(queue_->mutex);
        queue_->messages.push_back({msg, wparam, lparam});
    }
    return queue_->wake->Set();
}

void PopUpThread::Run() {
    RunChecker();
    queue_->ended = true;
}

bool PopUpThread::ended() const {
    return queue_->ended;
}

void PopUpThread::RunChecker() {
    auto checker = std::make_unique<CPopUpChecker>();
    if (!install_folder_.empty())
        checker->SetInstallFolder(install_folder_);
    if (!lock_folder_.empty())
        checker->SetLockFolder(lock_folder_);
    checker->Create(PopUpChecker::kDialogId, nullptr);
    checker->ShowWindow(PopUpChecker::kHide);
    checker->StartPopUpBlock(title_.c_str());
    for (;;) {
        pollfd fds[2] = {{queue_->wake->WaitFd(), POLLIN, 0}, {checker->WaitHandle(), POLLIN, 0}};
        // The checker's handle is asked for on every pass; while it is negative, only the wake
        // event is polled.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        // An interrupted poll leaves revents at 0 and the loop waits again; any other failure ends
        // the loop and stops the checker.
        if (::poll(fds, count, -1) < 0 && errno != EINTR)
            break;
        // Messages first: a stop posted before a window showed closes nothing more.
        if (fds[0].revents) {
            queue_->wake->Acquire(fds[0].revents);
            std::deque<ThreadMessage> messages;
            {
                std::lock_guard lock(queue_->mutex);
                // Swapped out under the lock, so posting is not held up while the messages are
                // handled.
                messages.swap(queue_->messages);
            }
            for (const ThreadMessage& m : messages) {
                if (m.msg == kWmStopPopupBlock && m.lparam != 0) {
                    checker->StopPopUpBlock();
                    return;
                }
            }
        }
        if (count == 2 && fds[1].revents)
            checker->OnEvents();
    }
    checker->StopPopUpBlock();
}

PopUpThreads::PopUpThreads(std::string install_folder, std::string lock_folder)
    : install_folder_(std::move(install_folder)), lock_folder_(std::move(lock_folder)) {}

PopUpThreads::~PopUpThreads() {
    PostStop();
}

bool PopUpThreads::StartThread(const std::string& title) {
    auto thread = std::make_unique<PopUpThread>(title, install_folder_, lock_folder_);
    if (!thread->started())
        return false;
    // The old blocker is stopped only once the new thread has started, so a failed start leaves it
    // running.
    if (running_)
        PostStop();
    running_ = std::move(thread);
    return true;
}

bool PopUpThreads::PostStop() {
    if (!running_ || !running_->PostThreadMessage(kWmStopPopupBlock, 0, 1))
        return false;
    // Threads that have ended are joined at once; the others when this goes.
    std::erase_if(stopped_, [](const std::unique_ptr<PopUpThread>& t) { return t->ended(); });
    // Added after the sweep and kept alive, since destroying it here would make the caller wait
    // for its loop to end.
    stopped_.push_back(std::move(running_));
    return true;
}

}  // namespace cv::shell
