/*
 * Tests the list of user SIDs that turns the owner of a connection into the index used by a rule's
 * user bits. SetUsers takes a sequence of entries, each a four-byte length followed by that many
 * bytes, and keeps a pool copy. GetUserIndex compares the SID in a token blob with the entries and
 * returns the position of the match. Index 0 is the answer for everybody else, including a blob
 * that cannot be read, so entry 0 is normally left empty.
 */
#include "driver/rules/user_list.h"

#include <gtest/gtest.h>

#include "common/sid.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

const Sid kAlice = Sid::Make(22, {1, 1000});
const Sid kBob = Sid::Make(22, {1, 1001});
const Sid kSystem = SidLocalSystem();

// Builds n entries: an empty entry 0 and n - 1 distinct SIDs. The vector starts with one element,
// so n must be at least 1.
std::vector<uint8_t> Entries(size_t n) {
    std::vector<std::vector<uint8_t>> e(1);
    for (size_t i = 1; i < n; ++i)
        e.push_back(Sid::Make(22, {1, uint32_t(1000 + i)}).bytes());
    return EncodeUserList(e);
}

struct SetCase {
    const char* name;
    std::vector<uint8_t> input;
    NTSTATUS status;
    // Entries held after the call, which can be more than zero even when the status is an error.
    uint32_t count;
};

class SetUsersTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetUsersTest, LoadsEntries) {
    const SetCase& c = GetParam();
    UserList users;
    EXPECT_EQ(users.SetUsers(c.input), c.status);
    EXPECT_EQ(users.count(), c.count);
}

// Appends raw bytes after a well-formed list. Two bytes are too few for another length field.
std::vector<uint8_t> WithTail(std::vector<uint8_t> v, std::vector<uint8_t> tail) {
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Entries read before a fault are kept: 129 entries report an error but load 128, and a broken
// tail leaves the ones before it. Empty input is valid and gives no entries. The huge length
// guards against overflow: 4 + 0xFFFFFFFF is 3 in 32 bits and would seem to fit the 5 bytes of
// input, so the length has to be held against the bytes that remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetUsersTest,
    ::testing::Values(
        SetCase{"catch_all_only", {0, 0, 0, 0}, STATUS_SUCCESS, 1},
        SetCase{"empty", {}, STATUS_SUCCESS, 0},
        SetCase{"three_entries", EncodeUserList({{}, kAlice.bytes(), kBob.bytes()}), STATUS_SUCCESS,
                3},
        SetCase{"exactly_128", Entries(128), STATUS_SUCCESS, 128},
        SetCase{"129_loads_128", Entries(129), STATUS_INVALID_PARAMETER, 128},
        SetCase{"short_tail", WithTail(EncodeUserList({{}, kAlice.bytes()}), {1, 2}),
                STATUS_INVALID_PARAMETER, 2},
        SetCase{
            "entry_longer_than_input", {0, 0, 0, 0, 9, 0, 0, 0, 1, 2}, STATUS_INVALID_PARAMETER, 1},
        SetCase{"huge_length", {0xFF, 0xFF, 0xFF, 0xFF, 0}, STATUS_INVALID_PARAMETER, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserList, ReplacingFreesThePreviousCopy) {
    const size_t before = kern::PoolBlockCount();
    UserList users;
    users.SetUsers(Entries(3));
    users.SetUsers(Entries(2));
    // The whole list takes one block however many entries it has, and the block of the first call
    // is already gone.
    EXPECT_EQ(kern::PoolBlockCount(), before + 1);
    users.Clear();
    EXPECT_EQ(kern::PoolBlockCount(), before);
    EXPECT_EQ(users.count(), 0u);
}

TEST(UserList, CopyFailureLeavesTheListEmpty) {
    UserList users;
    users.SetUsers(Entries(3));
    kern::ScopedPoolFailure failure;
    // The old list is not kept as a fallback: after a failed copy the count is 0 instead of the
    // earlier 3.
    failure.FailNth(1);
    EXPECT_EQ(users.SetUsers(Entries(3)), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(users.count(), 0u);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kAlice)), 0u);
}

TEST(UserList, IndexOfTheOwnersSid) {
    UserList users;
    ASSERT_EQ(users.SetUsers(EncodeUserList({{}, kAlice.bytes(), kBob.bytes(), kSystem.bytes()})),
              STATUS_SUCCESS);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kAlice, 0xDEAD)), 1u);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kBob)), 2u);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kSystem)), 3u);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(Sid::Make(22, {1, 5}))), 0u);
    // One byte short of the full SID. The blob must be refused as a whole and not matched on the
    // part that is there.
    auto truncated = MakeTokenUser(kAlice);
    truncated.pop_back();
    EXPECT_EQ(users.GetUserIndex(truncated), 0u);
    EXPECT_EQ(users.GetUserIndex({}), 0u);
}

TEST(UserList, OneEntryGivesIndexZero) {
    UserList users;
    // The only entry is entry 0, so alice gets the same index as somebody who is not listed.
    users.SetUsers(EncodeUserList({kAlice.bytes()}));
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kAlice)), 0u);
}

TEST(UserList, EntryShorterThanItsSidNeverMatches) {
    // Entry 1 claims 2 sub-authorities in 8 bytes.
    std::vector<uint8_t> sid_head(kAlice.bytes().begin(), kAlice.bytes().begin() + 8);
    UserList users;
    // Loading checks only the lengths, so this entry is accepted. Its header calls for 8 + 2 * 4 =
    // 16 bytes while 8 are stored, so the lookup has to check the size before comparing, or it
    // would read beyond the entry.
    ASSERT_EQ(users.SetUsers(EncodeUserList({{}, sid_head})), STATUS_SUCCESS);
    EXPECT_EQ(users.GetUserIndex(MakeTokenUser(kAlice)), 0u);
}

}  // namespace
}  // namespace cv::drv
