// The 128 rule chains: rules in append order, a name, an active flag. IPv6
// rules have a list of their own; an IPv6 record is decided by them and by
// the IPv4 rules whose two masks are 0 (they fit every address), in append
// order. One
// spin lock guards every list and name; the active flags are also read
// without it (IsStartupOnly).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/flt_records.h"
#include "common/nt_status.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

// Allow everything, logged, every user: chain 0 at start and after a reset.
flt_rule StartupRule();
// The result when no rule fits: deny, logged, named "default".
flt_rule DefaultRule();
// The default rule as an IPv6 rule decides.
flt_rule6 DefaultRule6();

class ChainTable {
  public:
    ChainTable() = default;
    ~ChainTable();
    ChainTable(const ChainTable&) = delete;
    ChainTable& operator=(const ChainTable&) = delete;

    // Every chain empty, nameless, inactive; then chain 0 = the start-up rule, active.
    NTSTATUS Reset();
    void ClearAll();

    NTSTATUS ClearChain(uint32_t index);
    // The chain is the record's first word. A failed append leaves the chain as it was.
    NTSTATUS AppendRule(const flt_rule& rule);
    NTSTATUS AppendRule(const flt_rule6& rule);
    // On allocation failure the chain is left without a name.
    NTSTATUS SetChainName(uint32_t index, std::string_view name);
    NTSTATUS ActivateChain(uint32_t index);

    // First chain whose name equals `name` without regard to case; 0 when none.
    uint32_t FindChainByName(std::string_view name) const;
    bool IsStartupOnly() const;
    bool IsActive(uint32_t index) const;

    // Under the chain lock: the action of the first rule of the chain that fits
    // (its copy, first word 0, into *copy when given), or DENY when none fits.
    uint32_t Decide(uint32_t index, const flt_event& record, uint32_t user, flt_rule* copy) const;
    uint32_t Decide(uint32_t index, const flt_event6& record, uint32_t user, flt_rule6* copy) const;

    // A copy of the chain's rules in order, for deciding them elsewhere.
    std::vector<flt_rule> Rules(uint32_t index) const;

    // For tests and benchmarks.
    size_t RuleCount(uint32_t index) const;
    size_t Rule6Count(uint32_t index) const;

  private:
    // Rules in append order, kept in one block so a walk reads them in a row.
    template <typename Rule>
    struct RuleList {
        Rule* rules = nullptr;  // pool block of `capacity` rules
        uint32_t count = 0;
        uint32_t capacity = 0;
    };
    struct Chain : RuleList<flt_rule> {
        RuleList<flt_rule6> v6;
        char* name = nullptr;  // pool copy, NUL-terminated
    };
    template <typename Rule>
    static NTSTATUS AppendLocked(RuleList<Rule>& list, const Rule& rule);

    void ClearLocked(uint32_t index);

    mutable kern::SpinLock lock_;
    Chain chains_[kChainCount];
    // The active flags, one bit per chain: IsStartupOnly reads two words.
    static_assert(kChainCount % 64 == 0);
    std::atomic<uint64_t> active_[kChainCount / 64] = {};
};

}  // namespace cv::drv
