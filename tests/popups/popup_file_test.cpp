// PopUps.dat's reading and writing rules and its lock.
#include "popups/popup_file.h"

#include <gtest/gtest.h>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "tests/support/temp_dir.h"

namespace cv::popups {
namespace {

using Entries = std::vector<std::string>;

TEST(PopUpFile, LinesAreReadAsTheEditorReadsThem) {
    struct Case {
        std::string bytes;
        Entries entries;
    } cases[] = {
        {"", {}},
        {"a\r\nb", {"a"}},                         // text after the last line feed is no entry
        {"   \n", {""}},                           // a blank line is one empty entry
        {"ads%  \t\r\nwin%\n", {"ads%", "win%"}},  // trailing blanks go, '%' stays
        {"  lead\n\n", {"  lead", ""}},            // leading blanks stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePopUpEntries(c.bytes), c.entries) << c.bytes;
}

TEST(PopUpFile, EntriesAreWrittenEachWithALineFeed) {
    EXPECT_EQ(FormatPopUpEntries({}), "");
    EXPECT_EQ(FormatPopUpEntries({"ads%", "", "b%"}), "ads%\n\nb%\n");
}

TEST(PopUpFile, AnAddedEntryIsTrimmedAndEndsInOnePercent) {
    struct Case {
        const char* typed;
        const char* entry;
    } cases[] = {
        {"ads%%%", "ads%"}, {"  casino  ", "casino%"}, {"win", "win%"}, {"   ", ""},
        {"%", "%"},         {"a%b", "a%b%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalisePopUpEntry(c.typed), c.entry) << c.typed;
}

TEST(PopUpFile, ReadAndWriteHoldTheLockAndKeepTheBytes) {
    test::TempDir dir;
    const std::string path = PopUpFilePath(dir.path());
    Entries entries{"x"};
    // Without the lock nothing is read and nothing written.
    EXPECT_EQ(ReadPopUpFile(path, dir.path(), entries), PopUpFileResult::kNoLock);
    EXPECT_EQ(WritePopUpFile(path, dir.path(), {"a%"}), PopUpFileResult::kNoLock);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);

    ASSERT_TRUE(LockFile::Create(kPopupsLockName, dir.path()));
    // A missing file is made empty and reads as no entries.
    EXPECT_EQ(ReadPopUpFile(path, dir.path(), entries), PopUpFileResult::kDone);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(dir.Read("PopUps.dat"), "");

    const std::string long_entry(120, 'w');
    ASSERT_EQ(WritePopUpFile(path, dir.path(), {"b\xe9%", long_entry, ""}), PopUpFileResult::kDone);
    EXPECT_EQ(dir.Read("PopUps.dat"), "b\xe9%\n" + long_entry + "\n\n");
    ASSERT_EQ(ReadPopUpFile(path, dir.path(), entries), PopUpFileResult::kDone);
    EXPECT_EQ(entries, (Entries{"b\xe9%", long_entry, ""}));

    // A folder where the file should be cannot be opened.
    test::TempDir other;
    ASSERT_TRUE(LockFile::Create(kPopupsLockName, other.path()));
    ::mkdir(other.File("PopUps.dat").c_str(), 0755);
    EXPECT_EQ(ReadPopUpFile(other.File("PopUps.dat"), other.path(), entries),
              PopUpFileResult::kOpenFailed);
}

}  // namespace
}  // namespace cv::popups
