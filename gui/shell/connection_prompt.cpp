/*
 * Carries a connection question from a request thread to a window on the GUI thread and brings the
 * answer back. Ask queues a Pending entry, posts Open to the GUI thread and sleeps until Finish or
 * the destructor marks the entry done. The mutex guards the entries, their list and closed_; the
 * window pointers belong to the GUI thread alone.
 */
#include "gui/shell/connection_prompt.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include "gui/shell/connection_prompt_layout.h"

namespace cv {

namespace {

constexpr int kSpareDelayMs = 50;

// Whatever is not Accepted counts as Deny, so a window closed in another way never allows a
// connection.
PromptAnswer AnswerOf(int result, bool remember) {
    return {result == QDialog::Accepted ? kActionAllow : kActionDeny, remember};
}

}  // namespace

CWindowPrompt::CWindowPrompt() : input_delay_(prompt_layout::kInputGuardMs) {
    // Queued, so the constructor returns at once and the first window is built when the event loop
    // runs.
    QMetaObject::invokeMethod(
        &gui_, [this] { BuildSpare(); }, Qt::QueuedConnection);
}

void CWindowPrompt::BuildSpare() {
    if (spare_)
        return;
    spare_ = std::make_unique<CConnectionPromptDlg>();
    spare_->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without the keyboard focus: a key typed into another window
    // must not answer it.
    spare_->setAttribute(Qt::WA_ShowWithoutActivating);
    spare_->winId();  // makes the native window too
}

CWindowPrompt::~CWindowPrompt() {
    std::vector<std::shared_ptr<Pending>> waiting;
    {
        // Closing and taking the list happen under one lock: a concurrent Ask either sees closed_
        // or has its entry in the list, so none is left waiting.
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting.swap(pending_);
        for (auto& p : waiting) {
            p->done = true;
            p->answer = {};
        }
    }
    finished_.notify_all();
    if (window_) {
        // The callback refers to this object, so it is removed before the window goes.
        window_->set_on_answer({});
        delete window_;
    }
}

PromptAnswer CWindowPrompt::Ask(const flt_request& request) {
    // Waiting here would block the very thread that has to show the window, so the dialog runs its
    // own loop and its result is used directly, without a Pending entry.
    if (QThread::currentThread() == gui_.thread()) {
        CConnectionPromptDlg dialog(request);
        dialog.set_input_delay(input_delay_);
        window_ = &dialog;
        int result = dialog.exec();
        return AnswerOf(result, dialog.remember());
    }
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return {};
        pending_.push_back(pending);
    }
    QMetaObject::invokeMethod(
        &gui_, [this, request, pending] { Open(request, pending); }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // finished_ is shared by all waiting threads, so each one checks its own entry after a
    // wake-up.
    finished_.wait(lock, [&] { return pending->done; });
    return pending->answer;
}

void CWindowPrompt::Open(const flt_request& request, const std::shared_ptr<Pending>& pending) {
    // Does nothing when the spare is ready; otherwise the window is built now, so release below
    // never gives null.
    BuildSpare();
    CConnectionPromptDlg* dialog = spare_.release();  // deleted when it closes
    dialog->SetRequest(request);
    dialog->set_input_delay(input_delay_);
    dialog->set_on_answer([this, pending](bool allow, bool remember) {
        Finish(pending, {allow ? kActionAllow : kActionDeny, remember});
        // The next prompt's window, built once the answer has gone out (the
        // request thread pauses longer after a prompt).
        QTimer::singleShot(kSpareDelayMs, &gui_, [this] { BuildSpare(); });
    });
    window_ = dialog;
    dialog->show();
    dialog->raise();
    QApplication::alert(dialog);
    if (on_shown_)
        on_shown_(dialog);
}

void CWindowPrompt::GivenUp() {
    QMetaObject::invokeMethod(
        &gui_,
        [this] {
            // Tested when the queued call runs, since the window may have closed in the meantime;
            // the QPointer is then null.
            if (window_)
                window_->ShowGivenUp();
        },
        Qt::QueuedConnection);
}

void CWindowPrompt::SessionEnded() {
    QMetaObject::invokeMethod(
        &gui_,
        [this] {
            if (window_)
                window_->done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
}

void CWindowPrompt::Finish(const std::shared_ptr<Pending>& pending, PromptAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        // The entry leaves the list, but the shared pointer held by Ask keeps it alive until the
        // answer has been read.
        std::erase(pending_, pending);
        pending->done = true;
        pending->answer = answer;
    }
    finished_.notify_all();
}

}  // namespace cv
