// A rule record written back in the rule language: "[LABEL: ]ALLOW|DENY
// PROTOCOL DIRECTION FROM ENDPOINT TO ENDPOINT[ NOLOG| COUNT]", each endpoint
// as ADDRESS[/BITS][:PORT[-PORT]] (aliases resolved), which parses back to
// the same record. An IPv6 record's endpoints are "[ADDRESS[/BITS]]".
#pragma once

#include <string>

#include "common/flt_records.h"

namespace cv::cli {

std::string RuleText(const flt_rule& rule);
std::string RuleText(const flt_rule6& rule);

}  // namespace cv::cli
