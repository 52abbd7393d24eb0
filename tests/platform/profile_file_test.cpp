/*
 * Pins down how an INI-style file is read and edited: by section, by key and by line number. The
 * read tests share one sample text whose odd lines each stand for a rule, while each write case
 * starts from its own text and compares the whole file afterwards. Reads and writes both ignore
 * case in names and use the first match, and a refused write must leave the file as it was.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include "platform/full_io.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

const char* const kFile =
    "; before any section\n"
    "stray=1\n"
    "[_Main_]\n"
    "; comment line\n"
    "  default = allowall  \r\n"
    "\n"
    "/usr/bin/ssh=denyall\n"
    "/USR/BIN/SSH=allowall\n"
    "no equals sign\n"
    "[second]\n"
    "k=v\n"
    "[_main_]\n"
    "late=ignored\n";

struct SectionCase {
    const char* name;
    const char* section;
    // Counts one terminator for each line and one for the list, so 14 characters cost 15. Lines
    // are measured after trimming: the blanks and the carriage return around the default line cost
    // nothing.
    size_t size;
    std::vector<std::string> lines;
};

TEST(ProfileFile, SectionReads) {
    // A section read trims only the ends of a line, so the blanks around '=' stay, whereas a key
    // read drops them. Both spellings of the ssh key are returned, as duplicates are not merged
    // here.
    const SectionCase cases[] = {
        {"case ignored, comments kept, blanks and empty lines dropped",
         "_MAIN_",
         kProfileSectionSize,
         {"; comment line", "default = allowall", "/usr/bin/ssh=denyall", "/USR/BIN/SSH=allowall",
          "no equals sign"}},
        {"other section", "Second", kProfileSectionSize, {"k=v"}},
        {"missing section", "absent", kProfileSectionSize, {}},
        // 1 + ("; comment line" 15) + ("default = allowall" 19) = 35.
        {"cap holds whole lines only", "_main_", 35, {"; comment line", "default = allowall"}},
        {"one byte short drops the line", "_main_", 34, {"; comment line"}},
    };
    test::TempDir dir;
    std::string path = dir.Write("f.dat", kFile);
    for (const auto& c : cases) {
        EXPECT_EQ(GetProfileSection(path, c.section, c.size), c.lines) << c.name;
    }
    EXPECT_TRUE(GetProfileSection(dir.File("missing.dat"), "_main_").empty());
}

TEST(ProfileFile, FileLinesOfSectionLines) {
    const struct {
        const char* section;
        int index;
        int line;
    } cases[] = {
        {"_main_", 0, 3}, {"_main_", 1, 4},  {"_main_", 2, 5}, {"_main_", 3, 7},  {"_MAIN_", 5, 9},
        {"_main_", 6, 0}, {"second", 1, 11}, {"absent", 0, 0}, {"second", -1, 0},
    };
    test::TempDir dir;
    std::string path = dir.Write("f.dat", kFile);
    for (const auto& c : cases)
        EXPECT_EQ(ProfileFileLine(path, c.section, c.index), c.line) << c.section << " " << c.index;
}

struct KeyCase {
    const char* name;
    const char* section;
    const char* key;
    size_t size;
    std::string value;
};

TEST(ProfileFile, KeyReads) {
    // The size includes a terminator: 6 leaves 5 characters, so allowall becomes allow. A line
    // without '=' counts as a key that exists, so it gives an empty value and not the default.
    const KeyCase cases[] = {
        {"blanks around key and value trimmed", "_main_", "DEFAULT", 1024, "allowall"},
        {"first key wins, case ignored", "_main_", "/usr/BIN/ssh", 1024, "denyall"},
        {"value cut to size - 1", "_main_", "default", 6, "allow"},
        {"size 1 leaves nothing", "_main_", "default", 1, ""},
        {"line without '=' has an empty value", "_main_", "no equals sign", 1024, ""},
        {"comment is no key", "_main_", "; comment line", 1024, "dflt"},
        {"later duplicate section not seen", "_main_", "late", 1024, "dflt"},
        {"lines before any section not seen", "", "stray", 1024, "dflt"},
        {"missing key gives the default", "second", "x", 1024, "dflt"},
        {"missing section gives the default", "none", "k", 1024, "dflt"},
    };
    test::TempDir dir;
    std::string path = dir.Write("f.dat", kFile);
    for (const auto& c : cases) {
        EXPECT_EQ(GetProfileString(path, c.section, c.key, "dflt", c.size), c.value) << c.name;
    }
    EXPECT_EQ(GetProfileString(dir.File("missing.dat"), "a", "b", "", 100), "");
}

struct WriteCase {
    const char* name;
    const char* before;  // nullptr: no file
    bool section_write;  // else key write
    const char* section;
    // A key write needs exactly two entries here, as the test reads lines[0] and lines[1].
    std::vector<std::string> lines;  // section lines, or {key, value}
    bool ok;
    const char* after;
};

TEST(ProfileFile, Writes) {
    // In the first case the header keeps its spelling [B], the old lines and the comment go, the
    // empty entry is dropped and the entry with a line feed becomes two lines. A replaced key
    // instead takes the caller's spelling: K=1 becomes k=3. Text that would read back as a header
    // is refused, since it would start a section of its own.
    const WriteCase cases[] = {
        {"section replaced in place, its trailing empty line kept",
         "[a]\nx=1\n[B]\nold\n; c\n\n[c]\ny\n",
         true,
         "b",
         {"n1", "", "n2\nn3"},
         true,
         "[a]\nx=1\n[B]\nn1\nn2\nn3\n\n[c]\ny\n"},
        {"last section replaced", "[a]\nold\n", true, "A", {"new"}, true, "[a]\nnew\n"},
        {"section emptied", "[a]\nold\n[b]\n", true, "a", {}, true, "[a]\n[b]\n"},
        {"missing section appended after a last line without line feed",
         "[a]\nx",
         true,
         "custom",
         {"r1", "r2"},
         true,
         "[a]\nx\n[custom]\nr1\nr2\n"},
        {"missing file created", nullptr, true, "localnet", {"r"}, true, "[localnet]\nr\n"},
        {"header with ']' refused", "[a]\n", true, "a]b", {"r"}, false, "[a]\n"},
        {"line that reads as a header refused",
         "[a]\nx\n",
         true,
         "a",
         {"r", " [b] "},
         false,
         "[a]\nx\n"},
        {"first key replaced, case ignored",
         "[s]\nK=1\nk=2\n",
         false,
         "S",
         {"k", "3"},
         true,
         "[s]\nk=3\nk=2\n"},
        {"new key after the last content line",
         "[s]\na=1\n\n[t]\n",
         false,
         "s",
         {"b", "2"},
         true,
         "[s]\na=1\nb=2\n\n[t]\n"},
        {"key of a missing section appended",
         "[s]\n",
         false,
         "Network",
         {"network", "1"},
         true,
         "[s]\n[Network]\nnetwork=1\n"},
        {"comment is not replaced as a key",
         "[s]\n;k=1\n",
         false,
         "s",
         {";k", "2"},
         false,
         "[s]\n;k=1\n"},
        {"line break in a value refused", "[s]\n", false, "s", {"k", "1\n[x]"}, false, "[s]\n"},
        {"'=' in a key refused", "[s]\n", false, "s", {"a=b", "1"}, false, "[s]\n"},
    };
    for (const auto& c : cases) {
        // A folder for each case, so that a case without a file really starts without one.
        test::TempDir dir;
        std::string path = dir.File("f.dat");
        if (c.before)
            dir.Write("f.dat", c.before);
        bool ok = c.section_write ? WriteProfileSection(path, c.section, c.lines)
                                  : WriteProfileString(path, c.section, c.lines[0], c.lines[1]);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The marker tells a file that was not created from one that is empty.
        EXPECT_EQ(ReadWholeFile(path).value_or("<none>"), c.after) << c.name;
    }
}

TEST(ProfileFile, WritesRoundTripThroughReads) {
    test::TempDir dir;
    std::string path = dir.File("f.dat");
    ASSERT_TRUE(WriteProfileSection(path, "_hosts_", {"ANY=0.0.0.0/0", "SELF=10.1.2.3/0"}));
    // The names differ in case from those written above, so this must replace the SELF line in its
    // place and not add a second one.
    ASSERT_TRUE(WriteProfileString(path, "_HOSTS_", "self", "10.9.9.9/0"));
    EXPECT_EQ(GetProfileString(path, "_hosts_", "SELF", "", 100), "10.9.9.9/0");
    EXPECT_EQ(GetProfileSection(path, "_hosts_"),
              (std::vector<std::string>{"ANY=0.0.0.0/0", "self=10.9.9.9/0"}));
}

// A missing file is created, but a missing folder is not.
TEST(ProfileFile, WriteFailsIntoAMissingFolder) {
    test::TempDir dir;
    EXPECT_FALSE(WriteProfileSection(dir.File("no/f.dat"), "a", {"x"}));
    EXPECT_FALSE(WriteProfileString(dir.File("no/f.dat"), "a", "k", "v"));
}

}  // namespace
}  // namespace cv
