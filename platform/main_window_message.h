// Messages posted to the program's main window. Posting is thread-safe and never
// blocks: a receiver must only queue the message (the GUI posts a Qt event).
// Without a receiver the message is dropped, as a post to no window is.
#pragma once

#include <cstdint>
#include <functional>

namespace cv {

// The error report: lParam is one of the codes below. The main window's
// reaction to each (its text, which codes end the program) is the table in
// core/shell/error_reports.h.
inline constexpr unsigned kWmErrorReport = 0x478;

inline constexpr int kErrorNoAdapter = 10;             // no capture adapter listed
inline constexpr int kErrorNoCaptureDevice = 11;       // no capture device at all
inline constexpr int kErrorPopupBlockNotStarted = 25;  // the pop-up blocker could not start
inline constexpr int kErrorProgramControlNotStarted = 40;
inline constexpr int kErrorConnectionListFailed = 41;  // the driver's connection list
inline constexpr int kErrorDriverMissing = 42;         // a driver device or event cannot be opened
inline constexpr int kErrorListenerListFailed = 43;    // the driver's listener list
inline constexpr int kErrorProcessLibraryMissing = 44;
inline constexpr int kErrorConfigurationMissing = 45;  // filters.dat lacks [_main_] or [_users_]
inline constexpr int kErrorLogServiceMissing = 50;
inline constexpr int kErrorAdapterBeyondList = 70;  // the chosen adapter is not listed

using MainWindowReceiver = std::function<void(unsigned msg, uintptr_t wparam, intptr_t lparam)>;

void PostMainWindowMessage(unsigned msg, uintptr_t wparam, intptr_t lparam);

// WM_ERROR_REPORT with wParam 0 and the code.
inline void PostErrorReport(int code) {
    PostMainWindowMessage(kWmErrorReport, 0, code);
}

// Registers the receiver for this process (an empty function removes it).
void SetMainWindowReceiver(MainWindowReceiver receiver);

}  // namespace cv
