// Deciding an event record against the loaded rules. Runs at up to Dispatch
// level, allocates nothing and always yields ALLOW (1) or DENY (2).
#pragma once

#include <cstdint>
#include <span>

#include "common/flt_records.h"

namespace cv::drv {

struct DriverState;

// Whether the rule fits the record for user-list index `user`.
bool RuleFits(const flt_rule& rule, const flt_event& record, uint32_t user);

// The first fitting rule of the record's process's chain decides; DENY when
// none fits, when the chain is inactive or the record has no IPv4 endpoints.
// `owner_token` is the owner's token-user blob (empty when none). The
// decision is stored in the record unless it was taken before any rule was
// looked at. `copy` receives the deciding rule (the default rule when none).
uint32_t MatchRules(DriverState& state, flt_event& record, std::span<const uint8_t> owner_token,
                    flt_rule* copy = nullptr);

}  // namespace cv::drv
