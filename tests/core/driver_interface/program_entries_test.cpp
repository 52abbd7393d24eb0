/*
 * Checks the two edits of the program list in filters.dat: AddProcess, which adds an entry unless
 * it is already there, and ReplaceRule, which puts a decided entry in place of the old one. Both
 * work on the lines before [_users_] and leave what follows alone. The table tests compare the
 * whole file after each edit, so changes to blank lines or line ends show up too. The later tests
 * cover refused entries, files that cannot be read or written, and the lock that keeps concurrent
 * edits from losing each other's changes.
 */
#include "core/driver_interface/program_entries.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/object_names.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "tests/core/driver_interface/rules_fixture.h"

namespace cv {
namespace {

// The tail that most cases share. It starts with the [_users_] line, which marks where new entries
// go.
const char* const kUsers = "[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n";

// One edit with the full file text before and after it. The name is printed when the case fails.
struct EditCase {
    const char* name;
    std::string before;  // empty: no file
    std::string after;
};

class ProgramEntries : public ::testing::Test {
  protected:
    // The lock file is created up front in the test's own folder, the same folder that is passed
    // to each edit.
    ProgramEntries() { LockFile::Create(kFiltersLockName, dir_.path()); }
    std::string Path() const { return dir_.File("filters.dat"); }
    // Performs one edit on a fresh file and returns the resulting text. arg1 is the whole entry
    // for AddProcess but the program path for ReplaceRule, whose new entry is arg2. The edit must
    // succeed and log nothing.
    std::string Run(const EditCase& c, bool add, const char* arg1, const char* arg2 = "") {
        // Removed first, because a case with an empty "before" needs the file to be absent, not
        // left over from the previous case.
        std::remove(Path().c_str());
        if (!c.before.empty())
            dir_.Write("filters.dat", c.before);
        bool ok = add ? AddProcess(Path(), arg1, dir_.path())
                      : ReplaceRule(Path(), arg1, arg2, dir_.path());
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(log_.Take(), std::vector<std::string>{}) << c.name;
        // The marker keeps a missing file apart from an empty one.
        return ReadWholeFile(Path()).value_or("<none>");
    }
    test::TempDir dir_;
    test::LogCapture log_;
};

TEST_F(ProgramEntries, AddProcess) {
    const std::string main = "[_main_]\ndefault=localnet allowall\n";
    // An added entry ends up directly before [_users_] with exactly one empty line between them,
    // however many there were. A match ignores case and leaves the file untouched, carriage
    // returns included. A match after [_users_] does not count.
    const EditCase cases[] = {
        {"inserted before [_users_] with one empty line", main + kUsers,
         main + "?/usr/bin/ssh=ask\n\n" + kUsers},
        {"blank lines before [_users_] dropped", main + "/bin/a=denyall\n\n\n" + kUsers,
         main + "/bin/a=denyall\n?/usr/bin/ssh=ask\n\n" + kUsers},
        {"present in another case: unchanged byte for byte",
         "[_main_]\r\nd=allowall\n\n?/USR/bin/SSH=ASK\n\n" + std::string(kUsers),
         "[_main_]\r\nd=allowall\n\n?/USR/bin/SSH=ASK\n\n" + std::string(kUsers)},
        {"only after [_users_]: still inserted", main + kUsers + "?/usr/bin/ssh=ask\n",
         main + "?/usr/bin/ssh=ask\n\n" + kUsers + "?/usr/bin/ssh=ask\n"},
        {"empty lines after [_users_] kept", main + "[_users_]\n\n*=*",
         main + "?/usr/bin/ssh=ask\n\n[_users_]\n\n*=*\n"},
        {"no [_users_]: rewritten without the entry and empty lines", "[_main_]\n\nd=x\n\n",
         "[_main_]\nd=x\n\n"},
        {"missing file created", "", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c, true, "?/usr/bin/ssh=ask"), c.after) << c.name;
}

TEST_F(ProgramEntries, ReplaceRule) {
    const std::string main = "[_main_]\ndefault=localnet allowall\n";
    // An entry matches when its path, with or without the leading question mark, equals the given
    // one regardless of case. So /usr/bin/sshfs, /opt/usr/bin/ssh and a line starting with a
    // semicolon all stay. A replaced entry keeps its position among the others; a new one goes
    // before [_users_], or to the end of the file if that section is absent.
    const EditCase cases[] = {
        {"ask entry replaced in place",
         main + "/bin/a=denyall\n?/usr/bin/ssh=ask\n/bin/b=allowall\n\n" + kUsers,
         main + "/bin/a=denyall\n/usr/bin/ssh=allowall\n/bin/b=allowall\n\n" + kUsers},
        {"decided entry replaced, case ignored", main + "/USR/BIN/SSH=denyall\n\n" + kUsers,
         main + "/usr/bin/ssh=allowall\n\n" + kUsers},
        {"no entry: inserted before [_users_] with one empty line", main + "\n\n" + kUsers,
         main + "/usr/bin/ssh=allowall\n\n" + kUsers},
        {"a longer path is another program", main + "/usr/bin/sshfs=denyall\n" + kUsers,
         main + "/usr/bin/sshfs=denyall\n/usr/bin/ssh=allowall\n\n" + kUsers},
        {"a line merely containing the path is kept",
         main + ";/usr/bin/ssh=denyall\n/opt/usr/bin/ssh=denyall\n" + kUsers,
         main + ";/usr/bin/ssh=denyall\n/opt/usr/bin/ssh=denyall\n/usr/bin/ssh=allowall\n\n" +
             kUsers},
        {"lines after [_users_] untouched", main + kUsers + "/usr/bin/ssh=denyall\n",
         main + "/usr/bin/ssh=allowall\n\n" + kUsers + "/usr/bin/ssh=denyall\n"},
        {"no [_users_]: appended", "[_main_]\nd=x", "[_main_]\nd=x\n/usr/bin/ssh=allowall\n"},
    };
    for (const auto& c : cases) {
        // ReplaceRule takes its entry with the final line break, while AddProcess takes it without
        // one.
        EXPECT_EQ(Run(c, false, "/usr/bin/ssh", "/usr/bin/ssh=allowall\n"), c.after) << c.name;
    }
}

TEST_F(ProgramEntries, RefusedAndFailedEdits) {
    const std::string before = "[_main_]\nd=x\n" + std::string(kUsers);
    dir_.Write("filters.dat", before);
    // A path may contain a line break, and written as it is it would add a second line, here an
    // entry for another program. Both edits refuse such text before touching the file.
    EXPECT_FALSE(AddProcess(Path(), "?/tmp/a\n/usr/bin/ssh=ask", dir_.path()));
    EXPECT_FALSE(ReplaceRule(Path(), "/tmp/a\n[x]", "/tmp/a\n[x]=allowall\n", dir_.path()));
    // Exactly one line break is accepted, at the very end: this entry has two, and the next one
    // has none.
    EXPECT_FALSE(ReplaceRule(Path(), "/tmp/a", "/tmp/a=allowall\n/bin/b=allowall\n", dir_.path()));
    EXPECT_FALSE(ReplaceRule(Path(), "/tmp/a", "/tmp/a=allowall", dir_.path()));
    EXPECT_EQ(log_.Take(),
              (std::vector<std::string>{"AddProcess:  Invalid entry",
                                        "Corvane: CProcessInfo: ReplaceRule: invalid entry \n",
                                        "Corvane: CProcessInfo: ReplaceRule: invalid entry \n",
                                        "Corvane: CProcessInfo: ReplaceRule: invalid entry \n"}));
    EXPECT_EQ(dir_.Read("filters.dat"), before);

    // A folder cannot be read as the file; a file of /proc cannot be rewritten.
    EXPECT_FALSE(AddProcess(dir_.path(), "?/a=ask", dir_.path()));
    EXPECT_FALSE(ReplaceRule(dir_.path(), "/a", "/a=denyall\n", dir_.path()));
    EXPECT_FALSE(AddProcess("/proc/self/comm", "?/a=ask", dir_.path()));
    EXPECT_FALSE(ReplaceRule("/proc/self/comm", "/a", "/a=denyall\n", dir_.path()));
    // For AddProcess the message tells a failed read, "create", from a failed write, "open".
    // ReplaceRule logs the same text for both.
    EXPECT_EQ(log_.Take(),
              (std::vector<std::string>{
                  "AddProcess:  Unable to create filters file",
                  "Corvane: CProcessInfo: ReplaceRule: unable to open filters file \n",
                  "AddProcess:  Unable to open filters file",
                  "Corvane: CProcessInfo: ReplaceRule: unable to open filters file \n"}));
}

TEST_F(ProgramEntries, EditReadsTheFileOnlyUnderTheLock) {
    dir_.Write("filters.dat", "[_main_]\nd=x\n" + std::string(kUsers));
    auto held = LockFile::Take(kFiltersLockName, dir_.path());
    ASSERT_TRUE(held);
    // An edit that read the file before taking the lock could write back d=x and lose the /bin/b
    // entry.
    std::thread editor([&] { ReplaceRule(Path(), "/bin/a", "/bin/a=denyall\n", dir_.path()); });
    // Written while the lock is held: the edit must see this content.
    ASSERT_TRUE(WriteFileAtomically(Path(), "[_main_]\nd=y\n/bin/b=allowall\n[_users_]\n*=*\n"));
    // Released before the join, because the editor may be waiting for this very lock.
    held.reset();
    editor.join();
    EXPECT_EQ(ReadWholeFile(Path()),
              "[_main_]\nd=y\n/bin/b=allowall\n/bin/a=denyall\n\n[_users_]\n*=*\n");
}

TEST_F(ProgramEntries, EditGoesAheadWithoutALockFile) {
    // Undoes the fixture's setup, so the edit finds no lock file; it still has to be carried out.
    LockFile::Remove(kFiltersLockName, dir_.path());
    dir_.Write("filters.dat", "[_main_]\nd=x\n[_users_]\n");
    EXPECT_TRUE(AddProcess(Path(), "?/bin/a=ask", dir_.path()));
    EXPECT_EQ(dir_.Read("filters.dat"), "[_main_]\nd=x\n?/bin/a=ask\n\n[_users_]\n");
}

}  // namespace
}  // namespace cv
