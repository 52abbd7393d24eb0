// The custom rule list of [custom]: rule lines as rows of seven texts, the
// rows back as lines, the Add Rule dialog's validation and Apply. Without Qt.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver_interface/hosts_file.h"

namespace cv::shell {

inline constexpr const char* kCustomSection = "custom";

// ACTION, PROTOCOL, DIRECTION, SOURCE IP, SOURCE PORTS, DESTINATION IP,
// DESTINATION PORTS.
using RuleRow = std::array<std::string, 7>;
inline constexpr std::array<const char*, 7> kRuleColumns = {
    "ACTION",       "PROTOCOL",       "DIRECTION",        "SOURCE IP",
    "SOURCE PORTS", "DESTINATION IP", "DESTINATION PORTS"};

// A rule line as a row: "SELF" becomes the local address, "*" "ALL";
// whatever follows the destination endpoint stays in its ports column.
RuleRow ParseRuleRow(std::string_view line, const std::string& local);
// The row as a line: words joined by tabs, "*" for ALL, "SELF" for the
// local address, no ports for ALL.
std::string RuleRowLine(const RuleRow& row, const std::string& local);

// Every rule line of [custom] (empty lines and comments skipped), however
// long the section. The caller holds the filters lock, if any.
std::vector<RuleRow> LoadCustomRules(const std::string& filters_path, const std::string& local);

// A ports column from From and To: "ALL", "From", "1-To" or "From-To".
std::string PortsText(const std::string& from, const std::string& to);

// What the Add Rule dialog holds: the two addresses (empty when a part is
// missing), the four port fields, and the three choices (none when nothing
// is selected).
struct AddRuleFields {
    std::string source_ip, destination_ip;
    std::string source_from, source_to, destination_from, destination_to;
    std::optional<std::string> action, direction, protocol;
};

// Which control a refused field gives the focus to.
enum class RuleField {
    kSourceIp,
    kDestinationIp,
    kSourcePorts,
    kDestinationPorts,
    kAction,
    kDirection,
    kProtocol
};

struct RuleCheck {
    bool ok = true;
    std::string message;
    RuleField focus = RuleField::kSourceIp;
};

// The validation of the Add Rule dialog, in its order; swaps reversed port
// ranges in fields. A port outside 1..65535 and a rule the rule parser
// refuses are refused as well, so no line the loader would reject is ever
// written.
RuleCheck CheckAddRule(AddRuleFields& fields, const std::string& local, const HostsFile& hosts);

// The row an accepted Add Rule makes.
RuleRow RowOfFields(const AddRuleFields& fields);

// Replaces [custom] by the rows' lines under the filters lock (a lock that
// cannot be opened is skipped). false, logged by the section replacement,
// when the file cannot be rewritten.
bool ApplyCustomRules(const std::string& filters_path, const std::vector<RuleRow>& rows,
                      const std::string& local, const std::string& lock_dir = {});

}  // namespace cv::shell
