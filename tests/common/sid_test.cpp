/*
 * Checks how security identifiers change between text and bytes, and how they are carried in a
 * token blob and in a user list. The tests lean on two length rules: one accepts a longer buffer
 * that begins with an identifier, the other wants exactly one. Limits are tried from both sides,
 * at 15 sub-authorities and at 128 list entries.
 */
#include "common/sid.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(Sid, TextBinaryRoundTrips) {
    // The length is 8 bytes plus 4 for each sub-authority: none gives 8, the five of
    // S-1-5-21-...-512 give 28, and the limit of 15 gives 68.
    struct Case {
        const char* text;
        size_t length;
    } cases[] = {
        {"S-1-5-18", 12},
        {"S-1-1-0", 12},
        {"S-1-22-1-1000", 16},
        {"S-1-5-21-1004336348-1177238915-682003330-512", 28},
        {"S-1-0", 8},
        {"S-1-0x123456789ABC-7", 12},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", 68},
    };
    for (const auto& c : cases) {
        auto sid = Sid::FromString(c.text);
        ASSERT_TRUE(sid) << c.text;
        EXPECT_EQ(sid->size(), c.length) << c.text;
        EXPECT_EQ(sid->size(), SidLength(sid->sub_authority_count())) << c.text;
        EXPECT_EQ(sid->ToString(), c.text);
        auto back = Sid::FromBinary(sid->bytes());
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, *sid);
    }
}

TEST(Sid, BinaryLayout) {
    auto sid = Sid::FromString("S-1-22-1-1000");
    ASSERT_TRUE(sid);
    // Revision 1 and a count of 2, then the authority 22 in six bytes, high byte first. The
    // sub-authorities follow low byte first, so 1000, or 0x3E8, is E8 03 00 00.
    const std::vector<uint8_t> expected = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};
    EXPECT_EQ(sid->bytes(), expected);
    EXPECT_EQ(SidLocalSystem().ToString(), "S-1-5-18");
    EXPECT_EQ(SidEveryone().ToString(), "S-1-1-0");
}

TEST(Sid, RejectsMalformedText) {
    // Some cases are one step past a limit: 4294967296 no longer fits 32 bits, 0x1000000000000 no
    // longer fits the 48-bit authority, and the long one has 16 sub-authorities.
    for (const char* bad :
         {"", "S", "S-", "S-1", "S-2-5-18", "X-1-5-18", "S-1-5-", "S-1-5--1", "S-1-5-4294967296",
          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "S-1-0x1000000000000-1", "S-1-5-18x"}) {
        EXPECT_FALSE(Sid::FromString(bad)) << bad;
    }
}

TEST(Sid, BinaryLengthRule) {
    auto sid = SidLocalSystem();
    auto bytes = sid.bytes();
    EXPECT_EQ(SidLengthOf(bytes), 12u);
    bytes.push_back(0);
    EXPECT_EQ(SidLengthOf(bytes), 12u);    // a longer buffer holds the SID
    EXPECT_FALSE(Sid::FromBinary(bytes));  // but is not exactly one
    EXPECT_FALSE(SidLengthOf(std::span(bytes).first(11)));
    // The second byte is the count. 16 is above the limit of 15, and would need 72 bytes where
    // only 13 are there.
    bytes[1] = 16;
    EXPECT_FALSE(SidLengthOf(bytes));
}

TEST(TokenUser, BlobAndOffsetRewrite) {
    auto blob = MakeTokenUser(SidLocalSystem(), 0xDEADBEEF, 0);
    // Eight bytes stand before the 12-byte SID.
    ASSERT_EQ(blob.size(), 20u);
    EXPECT_EQ(blob[0], 0xEF);
    // The offset now counts from the start of the blob, so it is 8, whatever value was there
    // before.
    RewriteTokenUserSidOffset(blob);
    EXPECT_EQ((std::vector<uint8_t>(blob.begin(), blob.begin() + 4)),
              (std::vector<uint8_t>{8, 0, 0, 0}));
    auto sid = TokenUserSid(blob);
    ASSERT_TRUE(sid);
    EXPECT_EQ(sid->ToString(), "S-1-5-18");
    // 15 bytes leave room for only 7 of the SID's 12.
    EXPECT_FALSE(TokenUserSid(std::span(blob).first(15)));
}

TEST(UserList, EncodeAndParse) {
    auto a = Sid::FromString("S-1-22-1-1000")->bytes();
    auto list = EncodeUserList({{}, a});
    // Every entry has a 4-byte length in front, and the empty catch-all is that length alone: 4 +
    // 4 + 16 = 24 bytes.
    EXPECT_EQ(list.size(), 4u + 4u + a.size());
    auto parsed = ParseUserList(list, 128);
    EXPECT_TRUE(parsed.exact);
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_TRUE(parsed.entries[0].empty());
    EXPECT_EQ(parsed.entries[1], a);

    // Only the catch-all entry: four zero bytes.
    auto only = ParseUserList(EncodeUserList({{}}), 128);
    EXPECT_TRUE(only.exact);
    EXPECT_EQ(only.entries.size(), 1u);

    // Entries not filling the input exactly: those that fit stay.
    list.pop_back();
    auto cut = ParseUserList(list, 128);
    EXPECT_FALSE(cut.exact);
    EXPECT_EQ(cut.entries.size(), 1u);

    // 129 entries: the first 128 are taken and the list is refused.
    std::vector<std::vector<uint8_t>> many(129);
    auto capped = ParseUserList(EncodeUserList(many), 128);
    EXPECT_FALSE(capped.exact);
    EXPECT_EQ(capped.entries.size(), 128u);
}

}  // namespace
}  // namespace cv
