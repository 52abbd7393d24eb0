// The window's Yes/No warning box. It goes through one function, so tests
// answer it instead of a person.
#pragma once

#include <functional>
#include <string>

#include "pcontrol/pcontrol_export.h"

class QWidget;

namespace cv::pcontrol {

// true when the answer is Yes.
CV_PCONTROL_EXPORT bool AskYesNo(QWidget* owner, const std::string& text, const std::string& title);

using YesNoHandler =
    std::function<bool(QWidget* owner, const std::string& text, const std::string& title)>;
// Replaces the box for this process; an empty handler restores it.
CV_PCONTROL_EXPORT void SetYesNoHandler(YesNoHandler handler);

}  // namespace cv::pcontrol
