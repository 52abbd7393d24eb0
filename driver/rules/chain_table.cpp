#include "driver/rules/chain_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "driver/kernel/pool.h"
#include "driver/rules/rule_match.h"

namespace cv::drv {

namespace {

template <typename Rule>
void SetName(Rule& rule, const char* name) {
    std::memset(rule.name, 0, sizeof rule.name);
    std::memcpy(rule.name, name, std::strlen(name));
}

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The view needs no terminator. The last test makes both end together, so "web" does not equal
// "web2".
bool EqualNoCase(const char* a, std::string_view b) {
    size_t i = 0;
    for (; i < b.size(); ++i) {
        if (a[i] == '\0' || FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return a[i] == '\0';
}

}  // namespace

flt_rule StartupRule() {
    flt_rule r{};
    r.action = kActionAllow;
    r.protocol = kProtoAny;
    r.direction = kDirAny;
    r.log = kLogOn;
    // Sets the bit of every user index. Address masks and ports stay 0 from the initialiser, which
    // fits any endpoint.
    std::memset(r.users, 0xFF, sizeof r.users);
    SetName(r, "startup");
    return r;
}

// Has no user bit set, so RuleFits would refuse it; it is handed out as the reported rule when no
// stored rule decided.
flt_rule DefaultRule() {
    flt_rule r{};
    r.action = kActionDeny;
    r.log = kLogOn;
    SetName(r, "default");
    return r;
}

flt_rule6 DefaultRule6() {
    flt_rule6 r{};
    r.action = kActionDeny;
    r.log = kLogOn;
    SetName(r, "default");
    return r;
}

ChainTable::~ChainTable() {
    ClearAll();
}

void ChainTable::ClearLocked(uint32_t index) {
    Chain& chain = chains_[index];
    kern::FreePool(chain.rules);
    chain.rules = nullptr;
    chain.count = chain.capacity = 0;
    kern::FreePool(chain.v6.rules);
    chain.v6 = {};
    kern::FreePool(chain.name);
    chain.name = nullptr;
    active_[index / 64].fetch_and(~(uint64_t{1} << (index % 64)), std::memory_order_release);
}

void ChainTable::ClearAll() {
    kern::SpinLockGuard guard(lock_);
    for (uint32_t i = 0; i < kChainCount; ++i)
        ClearLocked(i);
}

NTSTATUS ChainTable::Reset() {
    ClearAll();
    // The rule's chain word is 0, so the append goes to chain 0. Activation comes last: if the
    // append fails, no chain is active and MatchRules denies.
    flt_rule startup = StartupRule();
    NTSTATUS status = AppendRule(startup);
    if (!NT_SUCCESS(status))
        return status;
    return ActivateChain(0);
}

NTSTATUS ChainTable::ClearChain(uint32_t index) {
    if (index >= kChainCount)
        return STATUS_INVALID_PARAMETER_1;
    kern::SpinLockGuard guard(lock_);
    ClearLocked(index);
    return STATUS_SUCCESS;
}

template <typename Rule>
NTSTATUS ChainTable::AppendLocked(RuleList<Rule>& c, const Rule& rule) {
    if (c.count == c.capacity) {
        // Grows by doubling; a chain that cannot grow stays as it was.
        const uint32_t capacity = c.capacity ? c.capacity * 2 : 1;
        auto* rules = static_cast<Rule*>(kern::AllocatePool(sizeof(Rule) * capacity));
        if (!rules)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (c.count)
            std::memcpy(rules, c.rules, sizeof(Rule) * c.count);
        kern::FreePool(c.rules);
        c.rules = rules;
        c.capacity = capacity;
    }
    c.rules[c.count] = rule;
    c.rules[c.count].chain = 0;
    ++c.count;
    return STATUS_SUCCESS;
}

namespace {

// An IPv4 rule that fits every address, as it decides an IPv6 record.
bool FitsEveryAddress(const flt_rule& r) {
    return r.from_mask == 0 && r.to_mask == 0;
}

flt_rule6 AsRule6(const flt_rule& r) {
    flt_rule6 out{};
    out.action = r.action;
    out.protocol = r.protocol;
    out.direction = r.direction;
    out.from_port_lo = r.from_port_lo;
    out.from_port_hi = r.from_port_hi;
    out.to_port_lo = r.to_port_lo;
    out.to_port_hi = r.to_port_hi;
    out.log = r.log;
    std::memcpy(out.users, r.users, sizeof out.users);
    std::memcpy(out.name, r.name, sizeof out.name);
    return out;
}

}  // namespace

NTSTATUS ChainTable::AppendRule(const flt_rule& rule) {
    const uint32_t index = rule.chain;
    if (index >= kChainCount)
        return STATUS_INVALID_PARAMETER_1;
    kern::SpinLockGuard guard(lock_);
    return AppendLocked<flt_rule>(chains_[index], rule);
}

NTSTATUS ChainTable::AppendRule(const flt_rule6& rule) {
    const uint32_t index = rule.chain;
    if (index >= kChainCount)
        return STATUS_INVALID_PARAMETER_1;
    kern::SpinLockGuard guard(lock_);
    Chain& c = chains_[index];
    NTSTATUS status = AppendLocked(c.v6, rule);
    if (NT_SUCCESS(status))
        c.v6.rules[c.v6.count - 1].chain = c.count;  // its place: after this many IPv4 rules
    return status;
}

NTSTATUS ChainTable::SetChainName(uint32_t index, std::string_view name) {
    if (index >= kChainCount)
        return STATUS_INVALID_PARAMETER_1;
    auto* copy = static_cast<char*>(kern::AllocatePool(name.size() + 1));
    if (copy)
        std::memcpy(copy, name.data(), name.size());  // the pool zero-fills
    char* old;
    {
        // Only the pointer swap is under the lock; allocating before and freeing after keep the
        // hold short.
        kern::SpinLockGuard guard(lock_);
        old = chains_[index].name;
        chains_[index].name = copy;
    }
    kern::FreePool(old);
    return copy ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS ChainTable::ActivateChain(uint32_t index) {
    if (index >= kChainCount)
        return STATUS_INVALID_PARAMETER_1;
    active_[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    return STATUS_SUCCESS;
}

uint32_t ChainTable::FindChainByName(std::string_view name) const {
    kern::SpinLockGuard guard(lock_);
    for (uint32_t i = 0; i < kChainCount; ++i) {
        if (chains_[i].name && EqualNoCase(chains_[i].name, name))
            return i;
    }
    // 0 is also the index of chain 0, so the caller cannot tell a miss from a match there.
    return 0;
}

bool ChainTable::IsStartupOnly() const {
    // The value 1 is bit 0 alone: chain 0 is active and chains 1 to 63 are not.
    if (active_[0].load(std::memory_order_acquire) != 1)
        return false;
    for (size_t w = 1; w < std::size(active_); ++w) {
        if (active_[w].load(std::memory_order_acquire) != 0)
            return false;
    }
    return true;
}

bool ChainTable::IsActive(uint32_t index) const {
    return index < kChainCount &&
           (active_[index / 64].load(std::memory_order_acquire) >> (index % 64) & 1) != 0;
}

uint32_t ChainTable::Decide(uint32_t index, const flt_event& record, uint32_t user,
                            flt_rule* copy) const {
    if (index >= kChainCount)
        return kActionDeny;
    // Held for the whole walk, because an append or a clear may free the block being read. A chain
    // cleared after the caller's IsActive check has no rules left and denies.
    kern::SpinLockGuard guard(lock_);
    const MatchKey key(record);
    const Chain& c = chains_[index];
    for (const flt_rule *r = c.rules, *end = c.rules + c.count; r != end; ++r) {
        if (RuleFits(*r, key, user)) {
            if (copy)
                *copy = *r;  // stored with its first word 0
            // Anything but ALLOW denies: matching fails closed.
            return r->action == kActionAllow ? kActionAllow : kActionDeny;
        }
    }
    return kActionDeny;
}

uint32_t ChainTable::Decide(uint32_t index, const flt_event6& record, uint32_t user,
                            flt_rule6* copy) const {
    if (index >= kChainCount)
        return kActionDeny;
    kern::SpinLockGuard guard(lock_);
    const MatchKey6 key(record);
    const Chain& c = chains_[index];
    const flt_rule6 *r6 = c.v6.rules, *end6 = c.v6.rules + c.v6.count;
    for (uint32_t i = 0;; ++i) {
        // The IPv6 rules appended before IPv4 rule i, then that rule.
        for (; r6 != end6 && r6->chain <= i; ++r6) {
            if (RuleFits(*r6, key, user)) {
                if (copy) {
                    *copy = *r6;
                    copy->chain = 0;
                }
                return r6->action == kActionAllow ? kActionAllow : kActionDeny;
            }
        }
        if (i == c.count)
            return kActionDeny;
        const flt_rule& r = c.rules[i];
        if (FitsEveryAddress(r)) {
            const flt_rule6 twin = AsRule6(r);
            if (RuleFits(twin, key, user)) {
                if (copy)
                    *copy = twin;
                return r.action == kActionAllow ? kActionAllow : kActionDeny;
            }
        }
    }
}

std::vector<flt_rule> ChainTable::Rules(uint32_t index) const {
    std::vector<flt_rule> out;
    if (index >= kChainCount)
        return out;
    // Sized before the lock is taken (nothing is allocated under it); again
    // when the chain grew meanwhile.
    for (size_t room = RuleCount(index);; room = RuleCount(index)) {
        out.resize(room);
        kern::SpinLockGuard guard(lock_);
        const Chain& c = chains_[index];
        // If 3 rules were counted and 5 are there now, the copy would overrun; the guard ends with
        // this round and the next one makes room for 5.
        if (c.count <= room) {
            std::copy(c.rules, c.rules + c.count, out.begin());
            out.resize(c.count);  // smaller: no allocation
            return out;
        }
    }
}

size_t ChainTable::RuleCount(uint32_t index) const {
    if (index >= kChainCount)
        return 0;
    kern::SpinLockGuard guard(lock_);
    return chains_[index].count;
}

size_t ChainTable::Rule6Count(uint32_t index) const {
    if (index >= kChainCount)
        return 0;
    kern::SpinLockGuard guard(lock_);
    return chains_[index].v6.count;
}

}  // namespace cv::drv
