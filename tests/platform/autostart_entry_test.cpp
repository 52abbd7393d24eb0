/*
 * Checks autostart entries kept as .desktop files in a folder: finding the system folder, writing,
 * reading and removing an entry, and encoding a program path for the Exec line. The fixture puts a
 * temporary folder first in XDG_CONFIG_DIRS, so the tests do not touch the real /etc/xdg, and
 * restores the variable afterwards. Many tests also count the folder's files, since a failed or
 * repeated write must not leave extras.
 */
#include "platform/autostart_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

class AutostartEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_DIRS");
        // Unset and empty are different states of the variable, so the flag is kept beside the
        // text and TearDown can restore either one.
        had_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_CONFIG_DIRS", (dir_.path() + ":/etc/xdg").c_str(), 1);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (had_) {
            ::setenv("XDG_CONFIG_DIRS", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_DIRS");
        }
    }

    test::TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string folder_ = dir_.File("autostart");
    bool had_ = false;
    std::string old_;
};

TEST_F(AutostartEntryTest, TheSystemFolderIsTheFirstConfigFolder) {
    EXPECT_EQ(AutostartEntry::SystemFolder(), folder_);
    ::setenv("XDG_CONFIG_DIRS", "", 1);
    // An empty variable and an unset one both fall back to /etc/xdg.
    EXPECT_EQ(AutostartEntry::SystemFolder(), "/etc/xdg/autostart");
    ::unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(AutostartEntry::SystemFolder(), "/etc/xdg/autostart");
}

TEST_F(AutostartEntryTest, WriteReadAndRemove) {
    AutostartEntry entry(AutostartEntry::SystemFolder(), "Corvane");
    // Read has two kinds of nothing: no value when the entry does not exist, and an empty string
    // when it exists without a program, as after Write("") below.
    EXPECT_FALSE(entry.Read());
    ASSERT_TRUE(entry.Write("/opt/corvane/corvane"));
    EXPECT_EQ(dir_.Read("autostart/Corvane.desktop"),
              "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/opt/corvane/corvane\n");
    EXPECT_EQ(entry.Read(), "/opt/corvane/corvane");
    struct stat st;
    ASSERT_EQ(::stat(dir_.File("autostart/Corvane.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // read at every user's logon
    ASSERT_TRUE(entry.Write(""));
    EXPECT_EQ(entry.Read(), "");  // present with empty data
    EXPECT_TRUE(entry.Remove());
    EXPECT_FALSE(entry.Remove());
    EXPECT_FALSE(entry.Read());
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(AutostartEntryTest, NamesIgnoreCase) {
    dir_.Write("autostart/corvane.desktop", "[Desktop Entry]\nExec=/old\n");
    AutostartEntry entry(folder_, "Corvane");
    EXPECT_EQ(entry.Read(), "/old");
    ASSERT_TRUE(entry.Write("/new"));
    EXPECT_EQ(AutostartEntry(folder_, "CORVANE").Read(), "/new");
    // Write has to reuse the existing corvane.desktop despite the different case; a second file,
    // Corvane.desktop, would make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
    EXPECT_TRUE(entry.Remove());
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(AutostartEntryTest, ExecHoldsThePathAsOneArgument) {
    struct Case {
        const char* program;
        const char* exec;
    };
    // Two layers of escaping apply. In /a\b the backslash is doubled for the quoted argument and
    // doubled again for the desktop file's string value, which gives four. A percent sign is
    // doubled too, but does not by itself call for quotes.
    const Case cases[] = {
        {"/usr/bin/corvane", "/usr/bin/corvane"},
        {"/opt/Corvane Personal Firewall/corvane", "\"/opt/Corvane Personal Firewall/corvane\""},
        {"/a\"b/$HOME/`x`", "\"/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/x", "/100%%/x"},
        {"/tab\there", "\"/tab\\there\""},
        {"/line\nbreak", "\"/line\\nbreak\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutostartEntry::EncodeExec(c.program), c.exec) << c.program;
        EXPECT_EQ(AutostartEntry::DecodeExec(c.exec), c.program) << c.exec;
        // The same path also goes through a real file, so a line break or tab in it must not split
        // the Exec line.
        AutostartEntry entry(folder_, "Corvane");
        ASSERT_TRUE(entry.Write(c.program));
        EXPECT_EQ(entry.Read(), c.program);
    }
    // A command line written by hand reads as it stands.
    EXPECT_EQ(AutostartEntry::DecodeExec("\"/a b\" --x \"c\""), "\"/a b\" --x \"c\"");
    // Here \s stands for a space and %% for one percent sign, so the result ends in a literal %U.
    EXPECT_EQ(AutostartEntry::DecodeExec("/bin/x\\s%%U"), "/bin/x %U");
}

TEST_F(AutostartEntryTest, OnlyTheDesktopEntryGroupsExecCounts) {
    dir_.Write("autostart/Corvane.desktop",
               "# comment\n[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nName=C\n"
               "Exec = /right \n[Other]\nExec=/late\n");
    // The Exec lines of the groups before and after are passed over, and the blanks around the key
    // and value are trimmed.
    EXPECT_EQ(AutostartEntry(folder_, "Corvane").Read(), "/right");
    dir_.Write("autostart/Corvane.desktop", "[Desktop Entry]\nName=C\n");
    // An entry without an Exec line is still present, hence an empty string and not a missing
    // value.
    EXPECT_EQ(AutostartEntry(folder_, "Corvane").Read(), "");
}

TEST_F(AutostartEntryTest, NothingChangesWithoutTheFolderOrABadName) {
    fs::remove(folder_);
    AutostartEntry entry(folder_, "Corvane");
    EXPECT_FALSE(entry.Write("/x"));
    EXPECT_FALSE(fs::exists(folder_));  // the list is opened, never created

    dir_.Write("plain", "a file");
    // The parent is a regular file here, so the folder cannot exist.
    EXPECT_FALSE(AutostartEntry(dir_.File("plain/autostart"), "Corvane").Write("/x"));

    fs::create_directories(folder_);
    for (const char* name : {"", "../escape", "a/b", "bad\nname"}) {
        EXPECT_FALSE(AutostartEntry(folder_, name).Write("/x")) << name;
    }
    EXPECT_TRUE(fs::is_empty(folder_));
    // This is where "../escape" would land if the name were joined to the folder unchecked.
    EXPECT_FALSE(fs::exists(dir_.File("escape.desktop")));
}

TEST_F(AutostartEntryTest, AReadOnlyFolderIsLeftAsItWas) {
    // Root is not held back by permission bits, so the writes below would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    dir_.Write("autostart/Corvane.desktop", "[Desktop Entry]\nExec=/old\n");
    ::chmod(folder_.c_str(), 0555);
    AutostartEntry entry(folder_, "Corvane");
    EXPECT_FALSE(entry.Write("/new"));
    EXPECT_FALSE(entry.Remove());
    EXPECT_FALSE(AutostartEntry(folder_, "Other").Write("/new"));
    ::chmod(folder_.c_str(), 0755);
    EXPECT_EQ(entry.Read(), "/old");
    // Still one file: neither the refused "Other" entry nor a temporary was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace cv
