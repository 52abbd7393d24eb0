/*
 * Shows a modal box with an OK button, or hands owner and text to the installed handler instead.
 */
#include "gui/shell/message_box.h"

#include <QMessageBox>

#include "core/shell/shell_ids.h"

namespace cv::shell {

namespace {

// Built on first use and shared by both functions below; empty means the real box.
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

void ShowMessageBox(QWidget* owner, const std::string& text) {
    if (Handler()) {
        Handler()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, kAppName, QString::fromStdString(text), QMessageBox::Ok,
                    owner);
    box.exec();
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    Handler() = std::move(handler);
}

}  // namespace cv::shell
