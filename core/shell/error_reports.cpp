/*
 * Turns the code of an error report into its message text and the reaction that follows. All of it
 * rests on one constant table ordered by code: the lookup is a binary search over it, and whether
 * a code ends the program is read from the row that lookup finds.
 */
#include "core/shell/error_reports.h"

#include <algorithm>

#include "platform/main_window_message.h"

namespace cv {

namespace {

constexpr const char* kNoAdapterText =
    "Set Valid Network Interface Card.\nYou can do it by selecting the Interface Card in Options.";
constexpr const char* kComponentsMissingText =
    "Corvane Personal Firewall Components are missing. Please re-install.";

constexpr ErrorReport kTable[] = {
    {kErrorNoAdapter, kNoAdapterText, ErrorReaction::kMessage},
    {kErrorNoCaptureDevice, kComponentsMissingText, ErrorReaction::kMessageThenExit},
    {kErrorPopupBlockNotStarted, "Pop-up Prevention System was not started.Try Again!",
     ErrorReaction::kMessageThenPopupOff},
    {kErrorProgramControlNotStarted, "Program Control was not started.Try Again!",
     ErrorReaction::kMessage},
    {kErrorConnectionListFailed, kComponentsMissingText, ErrorReaction::kMessage},
    {kErrorDriverMissing, kComponentsMissingText, ErrorReaction::kMessageThenExit},
    {kErrorListenerListFailed, kComponentsMissingText, ErrorReaction::kMessage},
    {kErrorProcessLibraryMissing, "Unable to load PSAPI.dll.\n report to system Administartor.",
     ErrorReaction::kMessage},
    {kErrorConfigurationMissing,
     "Firewall configuration files are missing.\nPlease run live update.", ErrorReaction::kMessage},
    {kErrorLogServiceMissing, kComponentsMissingText, ErrorReaction::kMessage},
    {kErrorAdapterBeyondList, kNoAdapterText, ErrorReaction::kMessage},
};

// FindErrorReport's binary search needs ascending codes, so a misplaced row stops the build here.
// Equal codes would pass, and the search would reach only the first of them.
static_assert(std::ranges::is_sorted(kTable, {}, &ErrorReport::code));

}  // namespace

std::span<const ErrorReport> ErrorReportTable() {
    return kTable;
}

const ErrorReport* FindErrorReport(intptr_t code) {
    auto it = std::ranges::lower_bound(kTable, code, {},
                                       [](const ErrorReport& r) -> intptr_t { return r.code; });
    // lower_bound gives the first row not below the code: the end for a code above the last row,
    // the next higher row for a code in a gap. Both are ruled out here.
    return it != std::end(kTable) && it->code == code ? &*it : nullptr;
}

bool ErrorReportEndsProgram(intptr_t code) {
    const ErrorReport* report = FindErrorReport(code);
    return report && report->reaction == ErrorReaction::kMessageThenExit;
}

}  // namespace cv
