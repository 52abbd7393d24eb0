/*
 * Asks a Yes/No question through a replaceable handler, or through a Qt warning box when none is
 * set.
 */
#include "pcontrol/pcontrol_message_box.h"

#include <QMessageBox>

namespace cv::pcontrol {

namespace {

// Built on first use, so it is ready whenever another file's start-up code sets it.
YesNoHandler& Handler() {
    static YesNoHandler handler;
    return handler;
}

}  // namespace

bool AskYesNo(QWidget* owner, const std::string& text, const std::string& title) {
    if (Handler())
        return Handler()(owner, text, title);
    return QMessageBox::warning(owner, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void SetYesNoHandler(YesNoHandler handler) {
    Handler() = std::move(handler);
}

}  // namespace cv::pcontrol
