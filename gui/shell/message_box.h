// The program's message box: the text, an OK button, the title "Corvane",
// the owner blocked until it is closed. Every box of the program goes through
// ShowMessageBox, so tests can take the texts instead of a window.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace cv::shell {

void ShowMessageBox(QWidget* owner, const std::string& text);

using MessageBoxHandler = std::function<void(QWidget* owner, const std::string& text)>;
// Replaces the box for this process; an empty handler restores it.
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace cv::shell
