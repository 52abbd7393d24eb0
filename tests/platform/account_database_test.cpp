/*
 * Checks that account names on a Unix host resolve to the SIDs and uses a Windows caller expects.
 * A table of fixed names goes through LookupAccountName, while the other tests take their expected
 * numbers from the host's own user and group databases and its machine name. SidForUid and the
 * lookup by name have to agree on the same account.
 */
#include "platform/account_database.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cctype>

namespace cv {
namespace {

struct Case {
    const char* machine;
    const char* account;
    const char* sid;  // nullptr: the lookup fails
    SidNameUse use;
};

class AccountDatabaseCase : public ::testing::TestWithParam<Case> {};

TEST_P(AccountDatabaseCase, Looks) {
    const Case& c = GetParam();
    auto found = LookupAccountName(c.machine, c.account);
    // A row without a SID ends here, so the use written in such a row is not compared with
    // anything.
    if (!c.sid) {
        EXPECT_FALSE(found) << c.account;
        return;
    }
    ASSERT_TRUE(found) << c.account;
    EXPECT_EQ(found->sid.ToString(), c.sid);
    EXPECT_EQ(found->use, c.use);
}

// An empty machine and "." both mean this host. A domain prefix must fit the account: "NT
// AUTHORITY\SYSTEM" resolves, "NT AUTHORITY\Everyone" does not.
INSTANTIATE_TEST_SUITE_P(
    WellKnown, AccountDatabaseCase,
    ::testing::Values(Case{"", "root", "S-1-5-18", SidNameUse::kWellKnownGroup},
                      Case{"", "SYSTEM", "S-1-5-18", SidNameUse::kWellKnownGroup},
                      Case{"", "system", "S-1-5-18", SidNameUse::kWellKnownGroup},
                      Case{"", "NT AUTHORITY\\SYSTEM", "S-1-5-18", SidNameUse::kWellKnownGroup},
                      Case{".", "LOCAL SERVICE", "S-1-5-19", SidNameUse::kWellKnownGroup},
                      Case{"", "NETWORK SERVICE", "S-1-5-20", SidNameUse::kWellKnownGroup},
                      Case{"", "Everyone", "S-1-1-0", SidNameUse::kWellKnownGroup},
                      Case{"", "no-such-account-here", nullptr, SidNameUse::kUser},
                      Case{"", "", nullptr, SidNameUse::kUser},
                      Case{"elsewhere", "root", nullptr, SidNameUse::kUser},
                      Case{"", "elsewhere\\root", nullptr, SidNameUse::kUser},
                      Case{"", "NT AUTHORITY\\Everyone", nullptr, SidNameUse::kUser}));

TEST(AccountDatabase, UserIsUnixUserSid) {
    passwd* pw = ::getpwnam("nobody");
    if (!pw)
        GTEST_SKIP() << "no user nobody on this machine";
    auto found = LookupAccountName("", "nobody");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sid.ToString(), "S-1-22-1-" + std::to_string(pw->pw_uid));
    EXPECT_EQ(found->use, SidNameUse::kUser);
    EXPECT_EQ(found->sid, SidForUid(pw->pw_uid));
}

TEST(AccountDatabase, GroupIsAlias) {
    group* gr = ::getgrnam("nogroup");
    // The name must belong to a group only; with a user of the same name the lookup would be
    // ambiguous.
    if (!gr || ::getpwnam("nogroup"))
        GTEST_SKIP() << "no group nogroup without a user of that name";
    auto found = LookupAccountName(".", "nogroup");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sid.ToString(), "S-1-22-2-" + std::to_string(gr->gr_gid));
    EXPECT_EQ(found->use, SidNameUse::kAlias);
}

TEST(AccountDatabase, ThisMachineByNameIgnoringCase) {
    std::string host = LocalMachineName();
    ASSERT_FALSE(host.empty());
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : host)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto found = LookupAccountName(host, "root");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sid, SidLocalSystem());
    EXPECT_TRUE(LookupAccountName("", host + "\\root"));
}

TEST(AccountDatabase, UidZeroIsLocalSystem) {
    // Uid 0 does not follow the S-1-22-1-uid pattern that uid 1000 does.
    EXPECT_EQ(SidForUid(0), SidLocalSystem());
    EXPECT_EQ(SidForUid(1000).ToString(), "S-1-22-1-1000");
}

}  // namespace
}  // namespace cv
