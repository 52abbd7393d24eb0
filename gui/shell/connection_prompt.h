// The connection prompt as a window. Ask is called by the request thread
// (CProcessInfo): it has the GUI thread open the prompt window and waits
// until the window ends. The window is not modal, so the main window and the
// tray icon stay usable while it waits. It does not take the keyboard from
// the window that has it (it asks for attention instead), and ignores
// clicks and keys for a moment after it appears. Only the GUI thread may
// create and destroy this object; it must outlive every session that asks
// through it.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/driver_interface/process_info.h"
#include "gui/shell/connection_prompt_dlg.h"

namespace cv {

class CWindowPrompt : public ConnectionPrompt {
  public:
    CWindowPrompt();
    // An open prompt ends as Deny, and every later Ask answers Deny at once.
    ~CWindowPrompt() override;
    CWindowPrompt(const CWindowPrompt&) = delete;
    CWindowPrompt& operator=(const CWindowPrompt&) = delete;

    // Any thread. On the GUI thread itself the window runs in a nested loop.
    PromptAnswer Ask(const flt_request& request) override;
    // Any thread: the open window says that its program gave up.
    void GivenUp() override;
    // Any thread: the open window ends as Deny, its answer no longer taken.
    void SessionEnded() override;

    // GUI thread: the open prompt window, or nullptr.
    CConnectionPromptDlg* window() const { return window_; }
    // GUI thread: called with each prompt window right after it is shown.
    void set_on_shown(std::function<void(CConnectionPromptDlg*)> f) { on_shown_ = std::move(f); }
    // GUI thread: how long each window ignores input after it appears.
    void set_input_delay(std::chrono::milliseconds delay) { input_delay_ = delay; }

  private:
    struct Pending {
        bool done = false;
        PromptAnswer answer;
    };
    void Open(const flt_request& request, const std::shared_ptr<Pending>& pending);
    void Finish(const std::shared_ptr<Pending>& pending, PromptAnswer answer);

    // A window built ahead, so a request only fills and shows it.
    void BuildSpare();

    QObject gui_;  // lives on the GUI thread: the target of Ask's calls
    QPointer<CConnectionPromptDlg> window_;
    std::unique_ptr<CConnectionPromptDlg> spare_;
    std::function<void(CConnectionPromptDlg*)> on_shown_;
    std::chrono::milliseconds input_delay_;

    std::mutex mutex_;
    std::condition_variable finished_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace cv
