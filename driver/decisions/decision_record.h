// The event record of a decision and the logging rule. A record names the
// owner (the current process, or the object's creator when there is none, as
// in incoming events), carries a copy of the creator's token-user blob, and
// its two ends; after matching it carries the deciding rule's name and the
// owner's chain.
#pragma once

#include <cstdint>

#include "common/flt_records.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/transport_address.h"
#include "driver/tables/object_record.h"

namespace cv::drv {

struct DriverState;

// A record with its own token-user copy.
struct DecisionRecord {
    flt_event record{};
    kern::PoolBuffer token;
};

// Fills type, direction, protocol, owner and ends (the copy of the owner's
// token may come out empty when the pool is out).
void BuildDecisionRecord(DecisionRecord& out, const ObjectRecord& object, uint32_t type,
                         int32_t direction, const kern::TransportAddress& src,
                         const kern::TransportAddress& dst);

// MatchRules on the record; afterwards rule_name holds the deciding rule's
// name and chain the owner's chain. Returns the decision (1 allow, 2 deny).
// A record without IPv4 ends is denied with an empty rule (log mode 0).
uint32_t DecideRecord(DriverState& state, DecisionRecord& d, flt_rule& rule);

// Queues the record when the rule logs; its token passes to the queue.
void LogDecision(DriverState& state, DecisionRecord& d, const flt_rule& rule);

// A datagram record: logged with its size (log mode 2, COUNT, which also
// grows the COUNT counter of its direction) or -1 (log mode 1); the global
// counter of its direction grows only when it is logged.
void LogDatagram(DriverState& state, DecisionRecord& d, const flt_rule& rule, uint32_t bytes);

// Whether the owner's rule name starts with one of the catch-all sets.
bool IsCatchAllRule(const char (&rule_name)[32]);

}  // namespace cv::drv
