// The rule language: one line such as "web: ALLOW TCP OUT FROM SELF TO ANY:80"
// into a flt_rule record, endpoints of the form address[/bits][:port[-port2]]
// with host aliases from hosts.dat. Failures log their message through the
// formatted error report; some fail silently (an unknown keyword).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/flt_records.h"
#include "core/driver_interface/hosts_file.h"

namespace cv {

// Parses one rule line (it ends at its first NUL, if any). On success the
// record holds the rule with chain and users zero and the name set only when
// the line has a label; on failure the record's content is unspecified.
bool ParseRule(std::string_view line, flt_rule& rule, const HostsFile& hosts);

// Parses one endpoint into address and mask and the two ports, all in network
// order. The outputs are written only on success.
bool GetAmp(std::string_view text, uint32_t& address, uint32_t& mask, uint16_t& port,
            uint16_t& port2, const HostsFile& hosts);

}  // namespace cv
