/*
 * Holds the expected table of error codes, each with its text and the reaction to it, and compares
 * it with the real one through lookup by code. A second test makes sure that codes outside the
 * table find nothing and do not end the program.
 */
#include "core/shell/error_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

constexpr const char* kComponents =
    "Corvane Personal Firewall Components are missing. Please re-install.";
constexpr const char* kAdapter =
    "Set Valid Network Interface Card.\nYou can do it by selecting the Interface Card in Options.";

// The size is compared first, so a code added to the real table fails here until it gets a row,
// which the lookups alone would not notice.
TEST(ErrorReports, EveryCodeItsTextAndReaction) {
    using R = ErrorReaction;
    const struct {
        int code;
        const char* text;
        R reaction;
    } cases[] = {
        {10, kAdapter, R::kMessage},
        {11, kComponents, R::kMessageThenExit},
        {25, "Pop-up Prevention System was not started.Try Again!", R::kMessageThenPopupOff},
        {40, "Program Control was not started.Try Again!", R::kMessage},
        {41, kComponents, R::kMessage},
        {42, kComponents, R::kMessageThenExit},
        {43, kComponents, R::kMessage},
        {44, "Unable to load PSAPI.dll.\n report to system Administartor.", R::kMessage},
        {45, "Firewall configuration files are missing.\nPlease run live update.", R::kMessage},
        {50, kComponents, R::kMessage},
        {70, kAdapter, R::kMessage},
    };
    ASSERT_EQ(ErrorReportTable().size(), std::size(cases));
    for (const auto& c : cases) {
        const ErrorReport* report = FindErrorReport(c.code);
        ASSERT_NE(report, nullptr) << c.code;
        EXPECT_EQ(report->code, c.code);
        EXPECT_EQ(std::string(report->text), c.text) << c.code;
        EXPECT_EQ(report->reaction, c.reaction) << c.code;
        // Ending the program must follow from the reaction: codes 11 and 42 do it, while 41 shows
        // the same text as 42 and lets the program go on.
        EXPECT_EQ(ErrorReportEndsProgram(c.code), c.reaction == R::kMessageThenExit) << c.code;
    }
    EXPECT_STREQ(kErrorReportTitle, "Corvane");
}

TEST(ErrorReports, OtherCodesAreIgnored) {
    // Most of these lie right beside a known code, such as 9 and 12 around 10 and 11, so a lookup
    // by range would fail. The negated 42 must not match either.
    for (intptr_t code : {0, 1, 9, 12, 24, 26, 46, 49, 51, 69, 71, -42, 0x478}) {
        EXPECT_EQ(FindErrorReport(code), nullptr) << code;
        EXPECT_FALSE(ErrorReportEndsProgram(code)) << code;
    }
}

}  // namespace
}  // namespace cv
