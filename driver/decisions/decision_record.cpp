/*
 * Builds the event record of a decision, has the rules decide it and queues it when the deciding
 * rule logs. The steps must run in that order: matching reads the fields and token filled by the
 * build, and logging relies on the rule name and chain that matching adds. Logging hands the token
 * to the queue, so it comes last for a record.
 */
#include "driver/decisions/decision_record.h"

#include <cstring>

#include "driver/kernel/caller_identity.h"
#include "driver/rules/rule_match.h"
#include "driver/state/driver_state.h"

namespace cv::drv {

void BuildDecisionRecord(DecisionRecord& out, const ObjectRecord& object, uint32_t type,
                         int32_t direction, const kern::TransportAddress& src,
                         const kern::TransportAddress& dst) {
    flt_event& r = out.record;
    // Clears whatever an earlier use left, so fields not set below are zero.
    r = flt_event{};
    r.size = sizeof(flt_event);
    r.type = type;
    r.direction = direction;
    r.protocol = object.protocol;
    uint32_t pid = kern::CurrentProcessId();
    // Process id 0 stands for no current process; the object's creator is named then.
    r.pid = static_cast<int32_t>(pid != 0 ? pid : object.pid);
    out.token = kern::PoolBuffer::Copy(object.owner.bytes());
    // Taken from the copy, not the source, so a failed copy gives length 0 and never promises
    // bytes that are not there.
    r.sid_len = static_cast<uint32_t>(out.token.size());
    r.src = src.ToEndpoint();
    r.dst = dst.ToEndpoint();
    r.addr_len = sizeof(flt_addr);
}

uint32_t DecideRecord(DriverState& state, DecisionRecord& d, flt_rule& rule) {
    // Left as it is when no rule was looked at: nothing logs then.
    rule = flt_rule{};
    uint32_t decision = MatchRules(state.rules(), d.record, d.token.bytes(), &rule);
    // Overwrites the name even when no rule was looked at, which then leaves it empty.
    std::memcpy(d.record.rule_name, rule.name, sizeof rule.name);
    d.record.chain = state.processes.GetProcessChain(static_cast<uint32_t>(d.record.pid));
    return decision;
}

void LogDecision(DriverState& state, DecisionRecord& d, const flt_rule& rule) {
    if (rule.log > kLogNone)
        QueueEvent(state, d.record, &d.token);
}

void LogDatagram(DriverState& state, DecisionRecord& d, const flt_rule& rule, uint32_t bytes) {
    if (rule.log == kLogNone)
        return;
    const bool out = d.record.direction == kDirOut;
    const bool counted = rule.log == kLogCount;
    // A 512-byte datagram sent under COUNT gets bytes_out 512; under another logging mode it gets
    // kNotCounted, while the counter below still receives the 512.
    const uint32_t field = counted ? bytes : kNotCounted;
    if (out) {
        d.record.bytes_out = field;
    } else {
        d.record.bytes_in = field;
    }
    if (out)
        state.counters.AddSent(bytes, counted);
    else
        state.counters.AddReceived(bytes, counted);
    QueueEvent(state, d.record, &d.token);
}

bool IsCatchAllRule(const char (&name)[32]) {
    // Compares prefixes, so a name such as denyall_x counts as well.
    return std::strncmp(name, "denyall", 7) == 0 || std::strncmp(name, "allowall", 8) == 0 ||
           std::strncmp(name, "localnet", 8) == 0;
}

}  // namespace cv::drv
