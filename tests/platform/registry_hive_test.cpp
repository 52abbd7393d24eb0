/*
 * Tests an in-memory tree of registry keys and its REGEDIT4 text form. Paths are parsed into
 * levels below the root, a key must exist before a value goes into it, and names match without
 * regard to case. What Format writes has to parse back to an equal hive. The parser also takes
 * looser hand-written text, but rejects damaged text with a line number and a reason.
 */
#include "platform/registry_hive.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

const char* kRoot = "HKEY_CURRENT_USER";

// Dereferences the parse result unchecked, so it is for valid paths only.
RegistryKeyPath Key(std::string_view path) {
    return *ParseRegistryKeyPath(path);
}

TEST(RegistryHiveTest, FormatsKeysWithTheirParentsAndValues) {
    RegistryHive hive(kRoot);
    // Creates all four levels at once, which is why the next call, for a parent in other case,
    // finds it there and returns false.
    EXPECT_TRUE(hive.CreateKey(Key("SOFTWARE\\Velmora\\Corvane\\Firewall")));
    EXPECT_FALSE(hive.CreateKey(Key("software\\velmora")));
    ASSERT_TRUE(hive.SetValue(Key("SOFTWARE\\Velmora\\Corvane\\Firewall"),
                              RegistryValue::Dword("firewall", 1)));
    ASSERT_TRUE(hive.SetValue(Key("SOFTWARE\\Velmora\\Corvane"),
                              RegistryValue::Dword("adapter", 0xffffffffu)));
    ASSERT_TRUE(hive.SetValue(Key("SOFTWARE\\Velmora\\Corvane"),
                              RegistryValue::String("path", "C:\\a \"b\"")));
    ASSERT_TRUE(hive.SetValue(Key("SOFTWARE"), RegistryValue::String("", "default")));
    // Parents come before their children, and the root, which has no values here, isn't listed.
    // Dwords are padded to eight hex digits, the value with an empty name is written as @, and
    // backslashes and quotes each get a backslash in front.
    EXPECT_EQ(hive.Format(),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n"
              "@=\"default\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Corvane]\n"
              "\"adapter\"=dword:ffffffff\n"
              "\"path\"=\"C:\\\\a \\\"b\\\"\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Velmora\\Corvane\\Firewall]\n"
              "\"firewall\"=dword:00000001\n"
              "\n");
    std::optional<RegistryHive> back = RegistryHive::Parse(hive.Format(), kRoot);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, hive);
}

TEST(RegistryHiveTest, NamesIgnoreCaseAndKeepTheirFirstCase) {
    RegistryHive hive(kRoot);
    hive.CreateKey(Key("Software\\Velmora"));
    ASSERT_TRUE(hive.SetValue(Key("SOFTWARE\\VELMORA"), RegistryValue::Dword("Top", 1)));
    // Overwrites the value just set: the number becomes 0, while the name stays Top from the first
    // call.
    ASSERT_TRUE(hive.SetValue(Key("software\\velmora"), RegistryValue::Dword("TOP", 0)));
    const RegistryValue* v = hive.FindValue(Key("SOFTWARE\\velmora"), "top");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->name, "Top");
    EXPECT_EQ(v->dword, 0u);
    EXPECT_NE(hive.Format().find("[HKEY_CURRENT_USER\\Software\\Velmora]\n\"Top\"="),
              std::string::npos);
    EXPECT_TRUE(hive.DeleteValue(Key("SOFTWARE\\VELMORA"), "tOP"));
    EXPECT_EQ(hive.FindValue(Key("Software\\Velmora"), "Top"), nullptr);
    EXPECT_TRUE(hive.HasKey(Key("Software\\Velmora")));  // the key outlives its values
}

TEST(RegistryHiveTest, ValuesGoOnlyIntoExistingKeys) {
    RegistryHive hive(kRoot);
    // Unlike CreateKey, a SetValue below the root adds no missing key, as the next check shows.
    EXPECT_FALSE(hive.SetValue(Key("SOFTWARE"), RegistryValue::Dword("a", 1)));
    EXPECT_FALSE(hive.HasKey(Key("SOFTWARE")));
    EXPECT_TRUE(hive.SetValue({}, RegistryValue::Dword("a", 1)));  // the root always exists
    // A value takes one line of the text form, so a line feed in a string or a name is refused.
    EXPECT_FALSE(hive.SetValue({}, RegistryValue::String("b", "two\nlines")));
    EXPECT_FALSE(hive.SetValue({}, RegistryValue::Dword("bad\nname", 1)));
    EXPECT_FALSE(hive.DeleteValue(Key("SOFTWARE"), "a"));
}

TEST(RegistryHiveTest, ParsesWhatExportsAndHandsWrite) {
    // Collects forms that differ from Format's output: a byte order mark, CR LF line ends, a
    // lower-case root, blanks around the equals sign, an upper-case type, a one-digit dword and a
    // backslash that isn't doubled. Just the deepest key is listed, yet its parents have to exist
    // after the parse.
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[hkey_current_user\\SOFTWARE\\Velmora\\Corvane]  \r\n"
        "\"top\" = DWORD:0000000A\r\n"
        "\"short\"=dword:1\r\n"
        "\"top\"=dword:0000000b\r\n"
        "\"dir\"=\"C:\\Program Files\"\r\n"
        "@=\"\"\r\n";
    RegistryParseError error;
    std::optional<RegistryHive> hive = RegistryHive::Parse(text, kRoot, &error);
    ASSERT_TRUE(hive) << error.line << ": " << error.reason;
    RegistryKeyPath corvane = Key("SOFTWARE\\Velmora\\Corvane");
    EXPECT_TRUE(hive->HasKey(Key("SOFTWARE\\Velmora")));
    EXPECT_EQ(hive->FindValue(corvane, "top")->dword, 0xbu);  // the last one wins
    EXPECT_EQ(hive->FindValue(corvane, "short")->dword, 1u);
    EXPECT_EQ(hive->FindValue(corvane, "dir")->text, "C:\\Program Files");
    EXPECT_EQ(hive->FindValue(corvane, "")->type, RegistryValue::Type::kString);

    // Blank text needs no header and gives a hive with the root as its one key.
    std::optional<RegistryHive> empty = RegistryHive::Parse(" \n\t\n", kRoot);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->key_count(), 1u);
}

TEST(RegistryHiveTest, RejectsDamagedTextWithTheLine) {
    struct Case {
        const char* name;
        const char* text;
        // Counted from 1 with empty lines included: the garbage case has an empty third line and
        // fails on 4.
        size_t line;
    };
    // HKEY_CURRENT_USERS checks that the root name is compared as a whole and not as a prefix.
    // Deletions and hex values are valid in registry files elsewhere, but here they fail the parse
    // and aren't skipped.
    const Case cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\A]\n", 1},
        {"other header", "Windows Registry Editor Version 5.00\n", 1},
        {"value before key", "REGEDIT4\n\"a\"=dword:1\n", 2},
        {"other hive", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", 2},
        {"root prefix only", "REGEDIT4\n[HKEY_CURRENT_USERS\\A]\n", 2},
        {"empty level", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", 2},
        {"open key line", "REGEDIT4\n[HKEY_CURRENT_USER\\A\n", 2},
        {"deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n", 2},
        {"binary value", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:01,02\n", 3},
        {"long dword", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=dword:123456789\n", 3},
        {"empty dword", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=dword:\n", 3},
        {"open name", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a=dword:1\n", 3},
        {"open string", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"x\n", 3},
        {"text after string", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"x\" y\n", 3},
        {"no equals", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\" dword:1\n", 3},
        {"garbage", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\n\x01\x02garbage\n", 4},
        {"control in name", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\x01\"=dword:1\n", 3},
    };
    for (const Case& c : cases) {
        RegistryParseError error;
        EXPECT_FALSE(RegistryHive::Parse(c.text, kRoot, &error)) << c.name;
        EXPECT_EQ(error.line, c.line) << c.name;
        EXPECT_FALSE(error.reason.empty()) << c.name;
    }
}

TEST(RegistryHiveTest, KeyPaths) {
    struct Case {
        const char* path;
        std::optional<RegistryKeyPath> expected;
    };
    // A lone backslash means the root, like an empty path, and one trailing backslash is accepted.
    // A leading one, or two in a row, would give an empty level and is refused. Blanks and ] may
    // stand in a name; a tab may not.
    const Case cases[] = {
        {"", RegistryKeyPath{}},
        {"\\", RegistryKeyPath{}},
        {"SOFTWARE\\Velmora", RegistryKeyPath{"SOFTWARE", "Velmora"}},
        {"Corvane\\", RegistryKeyPath{"Corvane"}},
        {"\\Corvane", std::nullopt},
        {"a\\\\b", std::nullopt},
        {"a\\\\", std::nullopt},
        {"a\tb", std::nullopt},
        {"with space\\and]bracket", RegistryKeyPath{"with space", "and]bracket"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRegistryKeyPath(c.path), c.expected) << c.path;
    // The longest level name accepted has 255 characters.
    EXPECT_TRUE(ParseRegistryKeyPath(std::string(255, 'k')));
    EXPECT_FALSE(ParseRegistryKeyPath(std::string(256, 'k')));
}

}  // namespace
}  // namespace cv
