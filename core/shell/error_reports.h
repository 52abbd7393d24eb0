// The main window's reaction to WM_ERROR_REPORT, one row per code: the
// message box text and what follows it. Codes not in the table are ignored.
// The codes themselves are in platform/main_window_message.h, where every
// deliverable that posts one finds them.
#pragma once

#include <cstdint>
#include <span>

namespace cv {

// The title of every error-report message box.
inline constexpr const char* kErrorReportTitle = "Corvane";

enum class ErrorReaction {
    kMessage,             // the message box only
    kMessageThenExit,     // the message box, then the Exit path
    kMessageThenPopupOff  // the message box, then the pop-up switch turned off
};

struct ErrorReport {
    int code;
    const char* text;
    ErrorReaction reaction;
};

// Every code the main window reacts to, in ascending order.
std::span<const ErrorReport> ErrorReportTable();

// The row of a code; nullptr for a code the main window ignores.
const ErrorReport* FindErrorReport(intptr_t code);

// true for the codes that end the program (11, 42).
bool ErrorReportEndsProgram(intptr_t code);

}  // namespace cv
