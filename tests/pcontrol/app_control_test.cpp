/*
 * Runs the reading and editing of the program list in a filters file against a small sample file
 * in a temporary folder. The fixture writes the sample, creates the filters lock and records what
 * is logged, so a test can check the result code, the file's exact bytes and the log lines
 * together. The edits go through ChangeStatus and RemoveProgram, which find a program by its full
 * path in the [_main_] section. Both the lock and the sample must be in place before an edit, and
 * tests that need another state rewrite the file or remove the lock themselves.
 */
#include "pcontrol/app_control.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "tests/support/temp_dir.h"

namespace cv::pcontrol {
namespace {

// Each line is a case of its own: a CRLF ending, a comment, a path that begins like another (sshfs
// before ssh), the "?" mark of an ask entry, a Windows path, a word with no status name
// (loopback), and an entry after [_users_] that must not count. The last line has no line feed,
// which shows whether the file was rewritten.
constexpr const char* kFilters =
    "[_main_]\r\n"
    "default=loopback allowall\n"
    "; remembered answers\n"
    "/usr/bin/sshfs=denyall\n"
    "/usr/bin/ssh=allowall\n"
    "?/opt/x/tool=ask\n"
    "C:\\x\\app.exe=allowall\n"
    "/usr/bin/odd=loopback\n"
    "\n"
    "[_users_]\n"
    "*=*\n"
    "/usr/bin/late=allowall\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY";

class AppControlTest : public ::testing::Test {
  protected:
    AppControlTest() {
        path_ = dir_.Write("filters.dat", kFilters);
        LockFile::Create(kFiltersLockName, dir_.path());
    }
    std::string Filters() const { return dir_.Read("filters.dat"); }
    // The second value demands the lock; with false an edit goes ahead without it.
    EditOptions Options() const { return {dir_.path(), true}; }

    test::TempDir dir_;
    std::string path_;
    std::vector<std::string> logged_;
    // Declared after logged_, so it is destroyed first and the callback never sees a dead vector.
    // Entries are kept as "kind: text".
    ScopedLogObserver observer_{[this](const std::string& kind, const std::string& text) {
        logged_.push_back(kind + ": " + text);
    }};
};

TEST_F(AppControlTest, ListsEveryProgramButTheDefaultChain) {
    auto rows = ReadAppControl(path_);
    std::vector<std::string> seen;
    for (const auto& r : rows)
        seen.push_back(r.application + "|" + r.path + "|" + r.status);
    // The name is the part after the last slash, so a path with backslashes stays whole. A word
    // without a status name is shown as it stands, as with loopback.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "sshfs|/usr/bin/sshfs|Block", "ssh|/usr/bin/ssh|Allow", "tool|/opt/x/tool|Ask",
                  "C:\\x\\app.exe|C:\\x\\app.exe|Allow", "odd|/usr/bin/odd|loopback"}));
}

TEST_F(AppControlTest, StatusLines) {
    EXPECT_EQ(StatusLine("Allow", "/a"), "/a=allowall\n");
    EXPECT_EQ(StatusLine("Block", "/a"), "/a=denyall\n");
    // An ask line differs twice, by its word and by the "?" before the path, so a change to or
    // from Ask has to touch both ends of the line.
    EXPECT_EQ(StatusLine("Ask", "/a"), "?/a=ask\n");
    EXPECT_FALSE(StatusLine("Forget", "/a"));
    // The word is matched without regard to case.
    EXPECT_EQ(StatusText("ALLOWALL"), "Allow");
    EXPECT_EQ(StatusText("DenyAll"), "Block");
    EXPECT_EQ(StatusText("ASK"), "Ask");
}

// Each change rewrites exactly the program's own line, every other byte stays.
TEST_F(AppControlTest, AStatusChangeRewritesExactlyOneLine) {
    struct Case {
        const char* path;
        const char* status;
        const char* word;
        const char* old_line;
        const char* new_line;
    };
    const Case cases[] = {
        {"/usr/bin/ssh", "Allow", "Block", "/usr/bin/ssh=allowall\n", "/usr/bin/ssh=denyall\n"},
        {"/usr/bin/sshfs", "Block", "Allow", "/usr/bin/sshfs=denyall\n",
         "/usr/bin/sshfs=allowall\n"},
        {"C:\\x\\app.exe", "Allow", "Ask", "C:\\x\\app.exe=allowall\n", "?C:\\x\\app.exe=ask\n"},
        {"/opt/x/tool", "Ask", "Block", "?/opt/x/tool=ask\n", "/opt/x/tool=denyall\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts from the full sample and an empty log, so none depends on the edits
        // before it.
        dir_.Write("filters.dat", kFilters);
        logged_.clear();
        ASSERT_EQ(ChangeStatus(path_, c.path, c.status, c.word, Options()), EditResult::kChanged);
        std::string expected = std::string(kFilters) + "\n";  // the last line gets its line feed
        // old_line includes the "?" where there is one, so the case from Ask to Block also proves
        // that the mark is dropped.
        expected.replace(expected.find(c.old_line), std::strlen(c.old_line), c.new_line);
        EXPECT_EQ(Filters(), expected);
        EXPECT_EQ(logged_,
                  (std::vector<std::string>{"LogEvent: " + std::string(c.path) +
                                            " process status is changed to '" + c.word + "'."}));
    }
}

TEST_F(AppControlTest, WhatChangesNothing) {
    EXPECT_EQ(ChangeStatus(path_, "/usr/bin/ssh", "Allow", "Allow", Options()),
              EditResult::kUnchanged);
    EXPECT_EQ(ChangeStatus(path_, "/usr/bin/late", "Allow", "Block", Options()),
              EditResult::kNotFound)
        << "a line after [_users_] is never an entry";
    EXPECT_EQ(ChangeStatus(path_, "/usr/bin/ss", "Allow", "Block", Options()),
              EditResult::kNotFound)
        << "a part of a path matches nothing";
    // A rewrite would have added the final line feed, so equality with the bare sample shows that
    // the file was not written at all.
    EXPECT_EQ(Filters(), kFilters);
    EXPECT_TRUE(logged_.empty());

    // The same edit now stops at the missing lock, although the entry exists and the status would
    // change.
    LockFile::Remove(kFiltersLockName, dir_.path());
    EXPECT_EQ(ChangeStatus(path_, "/usr/bin/ssh", "Allow", "Block", Options()),
              EditResult::kNoLock);
    EXPECT_EQ(Filters(), kFilters);
    EXPECT_EQ(ChangeStatus(path_, "/usr/bin/ssh", "Allow", "Block", {dir_.path(), false}),
              EditResult::kChanged)
        << "cvctl edits without the lock when no session made one";
}

TEST_F(AppControlTest, RemovingDeletesOnlyTheFirstMatchingLine) {
    // The same path stands here twice, once plain and once with "?". Only the first goes, so a
    // second removal would be needed for the other.
    dir_.Write("filters.dat", "[_main_]\ndefault=allowall\n/a=allowall\n?/a=ask\n[_users_]\n");
    ASSERT_EQ(RemoveProgram(path_, "/a", Options()), EditResult::kChanged);
    EXPECT_EQ(Filters(), "[_main_]\ndefault=allowall\n?/a=ask\n[_users_]\n");
    EXPECT_EQ(logged_,
              (std::vector<std::string>{"LogEvent: /a process is removed from Program Control."}));
}

TEST_F(AppControlTest, AFileThatCannotBeRewrittenIsLeftAsItWas) {
    // The lock still exists, so the edit gets as far as opening the file, where the missing folder
    // makes it fail. The log then holds the error alone, with no line claiming a changed status.
    std::string missing = dir_.File("no/such/dir/filters.dat");
    EXPECT_EQ(ChangeStatus(missing, "/a", "Allow", "Block", Options()), EditResult::kFailed);
    EXPECT_EQ(logged_, (std::vector<std::string>{
                           "LogError: Cv_PControl: ReplaceRule: Unable to open filters file"}));
}

}  // namespace
}  // namespace cv::pcontrol
