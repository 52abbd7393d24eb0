/*
 * Tests the table of rule chains: rules are appended to the chain named in the rule itself, and
 * chains are named, activated, cleared and searched by index. Rules and activation are separate,
 * so a chain can hold rules while inactive or be active while empty. Reset brings the table to one
 * active chain 0 holding the startup rule. Pool counts and forced allocation failures show who
 * frees what and which state survives an error.
 */
#include "driver/rules/chain_table.h"

#include <gtest/gtest.h>

#include "driver/kernel/pool.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

// Takes the rule by value, so a shared rule is not changed. AppendRule has no index parameter and
// reads the target chain from this field.
flt_rule InChain(flt_rule r, uint32_t chain) {
    r.chain = chain;
    return r;
}

TEST(ChainTable, ResetLeavesOnlyTheActiveStartupRule) {
    ChainTable chains;
    // Chain 9 gets both a rule and the active flag first, so Reset has to remove each of them for
    // the checks below to hold.
    ASSERT_EQ(chains.AppendRule(InChain(Rule(1, -1, -1, "x"), 9)), STATUS_SUCCESS);
    chains.ActivateChain(9);
    ASSERT_EQ(chains.Reset(), STATUS_SUCCESS);
    EXPECT_EQ(chains.RuleCount(0), 1u);
    EXPECT_EQ(chains.RuleCount(9), 0u);
    EXPECT_TRUE(chains.IsActive(0));
    EXPECT_FALSE(chains.IsActive(9));
    EXPECT_TRUE(chains.IsStartupOnly());

    const flt_rule s = StartupRule();
    // The unary plus gives EXPECT_EQ a promoted temporary instead of a reference to the struct
    // field.
    EXPECT_EQ(+s.action, kActionAllow);
    EXPECT_EQ(+s.protocol, kProtoAny);
    EXPECT_EQ(+s.direction, kDirAny);
    EXPECT_EQ(+s.log, kLogOn);
    // The OR is zero only if all four values are zero. Zero masks make the rule fit every address.
    EXPECT_EQ(s.from_addr | s.from_mask | s.to_addr | s.to_mask, 0u);
    for (uint8_t b : s.users)
        EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(RuleName(s), "startup");
    const flt_rule d = DefaultRule();
    EXPECT_EQ(+d.action, kActionDeny);
    EXPECT_EQ(+d.log, kLogOn);
    EXPECT_EQ(RuleName(d), "default");
}

TEST(ChainTable, IndexOutsideTheTableIsTheFirstParameter) {
    ChainTable chains;
    EXPECT_EQ(chains.ClearChain(128), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(chains.AppendRule(InChain(Rule(1, -1, -1), 128)), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(chains.SetChainName(128, "a"), STATUS_INVALID_PARAMETER_1);
    // As a signed number this index would be -1 and pass a plain upper limit check, so the
    // comparison has to be unsigned. The highest valid index is 127, as the last line shows.
    EXPECT_EQ(chains.ActivateChain(0xFFFFFFFF), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(chains.AppendRule(InChain(Rule(1, -1, -1), 127)), STATUS_SUCCESS);
}

TEST(ChainTable, FindChainByNameGivesTheFirstIgnoringCase) {
    ChainTable chains;
    chains.SetChainName(7, "/opt/App/run");
    chains.SetChainName(3, "/OPT/app/RUN");
    chains.SetChainName(4, "/opt/app/run2");
    // Chain 7 was named first, yet 3 is returned: the lowest index wins, not the oldest name. The
    // whole name must agree, so neither the shorter "/opt/app/ru" nor the longer name of chain 4
    // matches. A result of 0 means that no chain was found.
    EXPECT_EQ(chains.FindChainByName("/opt/app/run"), 3u);
    EXPECT_EQ(chains.FindChainByName("/opt/app/ru"), 0u);
    EXPECT_EQ(chains.FindChainByName("/nowhere"), 0u);
    chains.ClearChain(3);
    EXPECT_EQ(chains.FindChainByName("/opt/app/run"), 7u);
    EXPECT_EQ(chains.SetChainName(7, "/other"), STATUS_SUCCESS);  // replaced
    EXPECT_EQ(chains.FindChainByName("/opt/app/run"), 0u);
}

TEST(ChainTable, IsStartupOnlyFollowsTheActiveFlags) {
    ChainTable chains;
    EXPECT_FALSE(chains.IsStartupOnly());  // chain 0 inactive
    chains.ActivateChain(0);
    EXPECT_TRUE(chains.IsStartupOnly());
    chains.ActivateChain(127);
    EXPECT_FALSE(chains.IsStartupOnly());
    // Clearing also drops the active flag, so chain 0 is again the only active one. No rule was
    // appended in this test, so the answer depends on the flags alone.
    chains.ClearChain(127);
    EXPECT_TRUE(chains.IsStartupOnly());
}

TEST(ChainTable, ClearFreesRulesAndName) {
    const size_t before = kern::PoolBlockCount();
    {
        ChainTable chains;
        for (int i = 0; i < 5; ++i)
            chains.AppendRule(InChain(Rule(1, -1, -1), 2));
        chains.SetChainName(2, "/bin/x");
        EXPECT_EQ(kern::PoolBlockCount(), before + 2);  // one block of rules, the name
        EXPECT_EQ(chains.ClearChain(2), STATUS_SUCCESS);
        EXPECT_EQ(kern::PoolBlockCount(), before);
        EXPECT_EQ(chains.FindChainByName("/bin/x"), 0u);
        // Left in place on purpose for the end of the scope, where the destructor has to free it
        // before the final count.
        chains.AppendRule(InChain(Rule(1, -1, -1), 4));
    }
    EXPECT_EQ(kern::PoolBlockCount(), before);  // the destructor frees the rest
}

TEST(ChainTable, FailedAppendLeavesTheChainAsItWas) {
    ChainTable chains;
    chains.AppendRule(InChain(Rule(kActionDeny, -1, -1, "kept"), 1));
    kern::ScopedPoolFailure failure;
    // The chain already owns a block with one rule, but the second append needs a new allocation,
    // and that is the one that fails. The old block must stay in use until the new one exists.
    failure.FailNth(1);
    EXPECT_EQ(chains.AppendRule(InChain(Rule(kActionAllow, -1, -1, "lost"), 1)),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(chains.RuleCount(1), 1u);
    flt_rule copy{};
    flt_event r = Record(1, kDirOut, 6, Endpoint(1, 1), Endpoint(2, 2));
    EXPECT_EQ(chains.Decide(1, r, 0, &copy), kActionDeny);
    EXPECT_EQ(RuleName(copy), "kept");
}

TEST(ChainTable, FailedNameCopyLeavesTheChainWithoutName) {
    ChainTable chains;
    chains.SetChainName(6, "/bin/old");
    kern::ScopedPoolFailure failure;
    // Replacing a name gives up the old one even if the copy of the new one fails, so neither
    // lookup finds chain 6 afterwards.
    failure.FailNth(1);
    EXPECT_EQ(chains.SetChainName(6, "/bin/new"), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(chains.FindChainByName("/bin/old"), 0u);
    EXPECT_EQ(chains.FindChainByName("/bin/new"), 0u);
}

TEST(ChainTable, FailedStartupRuleFailsTheReset) {
    ChainTable chains;
    kern::ScopedPoolFailure failure;
    // The first allocation in Reset of an empty table is for the startup rule. If it fails, chain
    // 0 must stay inactive.
    failure.FailNth(1);
    EXPECT_EQ(chains.Reset(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(chains.IsActive(0));
}

}  // namespace
}  // namespace cv::drv
