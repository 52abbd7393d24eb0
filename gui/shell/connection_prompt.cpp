#include "gui/shell/connection_prompt.h"

#include <QThread>
#include <algorithm>

namespace cv {

namespace {

PromptAnswer AnswerOf(int result, bool remember) {
    return {result == QDialog::Accepted ? kActionAllow : kActionDeny, remember};
}

}  // namespace

CWindowPrompt::CWindowPrompt() = default;

CWindowPrompt::~CWindowPrompt() {
    std::vector<std::shared_ptr<Pending>> waiting;
    {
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
        window_->disconnect();
        delete window_;
    }
}

PromptAnswer CWindowPrompt::Ask(const flt_request& request) {
    if (QThread::currentThread() == gui_.thread()) {
        CConnectionPromptDlg dialog(request);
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
    finished_.wait(lock, [&] { return pending->done; });
    return pending->answer;
}

void CWindowPrompt::Open(const flt_request& request, const std::shared_ptr<Pending>& pending) {
    auto* dialog = new CConnectionPromptDlg(request);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, pending](int result) {
        Finish(pending, AnswerOf(result, dialog->remember()));
    });
    window_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (on_shown_)
        on_shown_(dialog);
}

void CWindowPrompt::Finish(const std::shared_ptr<Pending>& pending, PromptAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        std::erase(pending_, pending);
        pending->done = true;
        pending->answer = answer;
    }
    finished_.notify_all();
}

}  // namespace cv
