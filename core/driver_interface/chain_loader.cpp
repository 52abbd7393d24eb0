/*
 * Turns the sections of filters.dat into device-control calls that fill and activate the driver's
 * chains, and can put the driver back to a single start-up rule or empty its chains. A load sends
 * the user list first, then clears, names and fills one chain per line of the main section, names
 * the running processes and at last activates the chains. Faults in the users or the main section
 * end the load and are kept in load_fault_, while trouble with a single chain or rule is reported
 * and the load goes on. The chain count of the last successful load tells the reset and clear
 * operations how many chains to touch.
 */
#include "core/driver_interface/chain_loader.h"

#include <cstring>

#include "common/ioctl_codes.h"
#include "common/sid.h"
#include "core/driver_interface/environment_strings.h"
#include "core/driver_interface/error_report.h"
#include "core/driver_interface/rule_parser.h"
#include "core/driver_interface/user_accounts.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/profile_file.h"

namespace cv {

namespace {

constexpr size_t kChainNameSize = 260;  // the chain-name request: u32 chain, 260 bytes
constexpr size_t kProcessesNamedAtLoad = 100;

// For commands without output: the returned length is discarded and just success or failure is
// passed on.
bool Send(ControlDevice& device, uint32_t code, const void* in, size_t in_len) {
    uint32_t none = 0;
    return device.Control(code, {static_cast<const uint8_t*>(in), in_len}, {}, none);
}

// Faults name the file, not its folder: they are shown where space is short.
std::string FileName(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string NoSection(const std::string& path, const char* section) {
    return FileName(path) + ": no [" + section + "] section, or it is empty";
}

std::string UserLineFault(const std::string& path, const UserFault& fault) {
    return FileName(path) + ":[" + kUsersSection + "]:" + std::to_string(fault.line) + ": " +
           fault.reason;
}

void ClearChain(ControlDevice& device, uint32_t chain) {
    if (!Send(device, IOCTL_CMD_CLEAR_CHAIN, &chain, sizeof chain))
        LogError("Corvane: DriverInterface: Error in sending clear chain command. \n");
}

}  // namespace

// Chain 0 gets its rule and is activated before the other chains are cleared. A failure in one of
// these first steps returns early and leaves the other chains as they were.
void ChainLoader::ResetDriver(ControlDevice& device) {
    uint32_t chain = 0;
    if (!Send(device, IOCTL_CMD_CLEAR_CHAIN, &chain, sizeof chain)) {
        LogError("Corvane: DriverInterface: Error in sending clear chain command. \n");
        return;
    }
    // Zero-filling leaves both address masks 0, which makes this one IPv4 rule fit the addresses
    // of both families.
    flt_rule startup{};
    startup.chain = 0;
    startup.action = kActionAllow;
    startup.protocol = kProtoAny;
    startup.direction = kDirAny;
    startup.log = kLogOn;
    std::memset(startup.users, 0xFF, sizeof startup.users);
    // Copies 7 letters without a NUL; the zeroed field supplies it.
    std::memcpy(startup.name, "startup", 7);
    if (!Send(device, IOCTL_CMD_APPEND_RULE, &startup, sizeof startup)) {
        LogError("Corvane: DriverInterface: Error in sending append rule command. \n");
        return;
    }
    if (!Send(device, IOCTL_CMD_ACTIVATE_CHAIN, &chain, sizeof chain)) {
        LogError("Corvane: DriverInterface: Error in sending activate chain command. \n");
        return;
    }
    for (uint32_t c = 1; c < static_cast<uint32_t>(chain_count_); ++c)
        ClearChain(device, c);
}

// Before the first successful load the count is 0 and nothing is sent. A chain that fails to clear
// is logged and the loop goes on.
void ChainLoader::ClearChains(ControlDevice& device) {
    for (uint32_t c = 0; c < static_cast<uint32_t>(chain_count_); ++c)
        ClearChain(device, c);
}

// Makes the file checks in the order LoadConfig meets them, so both name the same first fault. A
// driver that refuses the user list cannot be foreseen here.
std::string ChainLoader::ConfigFault(const std::string& path) {
    UserList users = ReadUserList(path);
    if (users.section_empty)
        return NoSection(path, kUsersSection);
    ResolvedUsers resolved = ResolveUsers(users);
    if (resolved.fault)
        return UserLineFault(path, *resolved.fault);
    if (ReadChainTable(path).section_empty)
        return NoSection(path, kMainSection);
    return "";
}

void ChainLoader::TellCut(const std::string& path, const std::string& section) {
    // The section is recorded only when it was cut, and insert reports true just the first time,
    // so a section used by several chains is logged once.
    if (int place = SectionCutPlace(path, section); place > 0 && cut_told_.insert(section).second)
        LogError(SectionCutText(path, section, place) + ".");
}

// A failed load leaves chain_count_ at its earlier value. The user list goes out before the main
// section is checked, so a load that fails on that section has already replaced the driver's
// users.
bool ChainLoader::LoadConfig(ControlDevice& device, const std::string& path) {
    load_fault_.clear();
    cut_told_.clear();
    TellCut(path, kUsersSection);
    if (!LoadUsers(device, path))
        return false;
    TellCut(path, kMainSection);
    ChainTable table = ReadChainTable(path);
    if (table.section_empty) {
        LogError("Corvane : LoadConfigFile : Error in filters.dat file");
        PostErrorReport(kErrorConfigurationMissing);
        load_fault_ = NoSection(path, kMainSection);
        return false;
    }
    int count = 0;
    for (const ConfigLine& chain : table.chains) {
        // The result is ignored and count advances regardless, which ties a chain's number to its
        // place in the table: the third entry is chain 2 even when the second has an empty value
        // or fails.
        AddRulesName(device, chain.key, path, count);
        ++count;
    }
    if (table.overflow_line) {
        ReportError("Corvane: LoadConfig: %s:[_main_]:%d: too many rules lines!", path.c_str(),
                    *table.overflow_line);
    }
    names_.NameRunningProcesses(device, kProcessesNamedAtLoad);
    // Activation starts after the filling of all chains has been tried. A refused activation is
    // logged but does not fail the load.
    for (uint32_t c = 0; c < static_cast<uint32_t>(count); ++c) {
        if (!Send(device, IOCTL_CMD_ACTIVATE_CHAIN, &c, sizeof c))
            LogError("Corvane: DriverInterface: Error sending info to driver. \n");
    }
    chain_count_ = count;
    return true;
}

bool ChainLoader::AddRulesName(ControlDevice& device, const std::string& key,
                               const std::string& path, int chain) {
    // An empty value returns before the clear, so the chain of that number is sent no clear, name
    // or rules.
    std::string value = GetProfileString(path, kMainSection, key, "", kConfigValueSize);
    if (value.empty())
        return true;

    uint32_t index = static_cast<uint32_t>(chain);
    if (!Send(device, IOCTL_CMD_CLEAR_CHAIN, &index, sizeof index)) {
        LogError("Corvane: DriverInterface: Error in sening info to filter driver. \n");
        return false;
    }
    // Chain 0 is cleared and filled like the others but is sent no name.
    if (chain != 0) {
        std::string name = ExpandEnvironmentStrings(key);
        // The request has a fixed size and is zeroed, so a name of up to 259 bytes ends in a NUL.
        // The copy below runs only after the length test has passed.
        uint8_t request[sizeof(uint32_t) + kChainNameSize] = {};
        std::memcpy(request, &index, sizeof index);
        // A name that does not fit with its NUL cannot name the chain.
        if (name.size() >= kChainNameSize ||
            (std::memcpy(request + sizeof index, name.data(), name.size()),
             !Send(device, IOCTL_CMD_SET_CHAIN_NAME, request, sizeof request))) {
            LogError("Corvane: DriverInterface: Error in setting name to driver tree. \n");
            return false;
        }
    }
    // The rules of all listed sections go into the same chain, in the order ChainSections gives
    // them.
    for (const std::string& section : ChainSections(value)) {
        std::vector<RuleLine> rules = ReadRuleLines(path, section);
        TellCut(path, section);
        if (!rules.empty())
            AddRules(device, path, rules, section, chain);
    }
    return true;
}

namespace {

// A rule without a label is named after its section and its place there.
template <typename Rule>
void NameRule(Rule& rule, const std::string& section, int place) {
    if (rule.name[0] != '\0')
        return;
    std::string suffix = ":" + std::to_string(place);
    size_t head = std::min<size_t>(section.size(), sizeof rule.name);
    std::memcpy(rule.name, section.data(), head);
    if (section.size() + suffix.size() >= sizeof rule.name) {
        // Ends exactly at the field's end, without a NUL.
        std::memcpy(rule.name + sizeof rule.name - suffix.size(), suffix.data(), suffix.size());
    } else {
        std::memcpy(rule.name + section.size(), suffix.data(), suffix.size());
    }
}

// Takes the rule by value, so the parsed form stays unchanged while the copy gets its chain, user
// mask and name. The code must match the type: flt_rule with APPEND_RULE, flt_rule6 with
// APPEND_RULE6.
template <typename Rule>
bool AppendRule(ControlDevice& device, uint32_t code, Rule rule, int chain,
                const std::array<uint8_t, 16>& mask, const std::string& section, int place) {
    rule.chain = static_cast<uint32_t>(chain);
    std::memcpy(rule.users, mask.data(), mask.size());
    NameRule(rule, section, place);
    return Send(device, code, &rule, sizeof rule);
}

}  // namespace

void ChainLoader::AddRules(ControlDevice& device, const std::string& path,
                           const std::vector<RuleLine>& lines, const std::string& section,
                           int chain) {
    // The user mask belongs to the section, so one lookup serves all its lines.
    std::array<uint8_t, 16> mask = GetSidMask(path, section);
    for (const RuleLine& line : lines) {
        RuleForms forms;
        // A line that does not parse is handed to the callback, if there is one, and skipped; the
        // lines after it are still loaded.
        if (!ParseRule(line.text, forms, hosts_)) {
            if (dropped_)
                dropped_(section, line.line, line.text);
            continue;
        }
        // A line without an IPv4 form counts as sent, so that its IPv6 forms still go out.
        bool sent = !forms.rule || AppendRule(device, IOCTL_CMD_APPEND_RULE, *forms.rule, chain,
                                              mask, section, line.line);
        // An IPv4 rule with both masks 0 fits every IPv6 address too.
        if (forms.rule && forms.rule->from_mask == 0 && forms.rule->to_mask == 0)
            forms.rules6.clear();
        for (const flt_rule6& rule : forms.rules6) {
            // After one refusal sent stays false, and no further form of this line is sent.
            sent = sent && AppendRule(device, IOCTL_CMD_APPEND_RULE6, rule, chain, mask, section,
                                      line.line);
        }
        // A refused rule ends this section, but AddRulesName goes on with the chain's next one.
        if (!sent) {
            LogError("Corvane : AddRules: DeviceIoControl");
            return;
        }
    }
}

std::array<uint8_t, 16> ChainLoader::GetSidMask(const std::string& path,
                                                const std::string& section) {
    // Reads the user list from the file again; the filters lock held during a load keeps it the
    // same list that LoadUsers sent.
    return UsersMask(ReadUserList(path), section);
}

bool ChainLoader::LoadUsers(ControlDevice& device, const std::string& path) {
    UserList users = ReadUserList(path);
    if (users.section_empty) {
        LogError("Corvane : LoadUsers : Error in filters.dat file");
        PostErrorReport(kErrorConfigurationMissing);
        load_fault_ = NoSection(path, kUsersSection);
        return false;
    }
    ResolvedUsers resolved = ResolveUsers(users);
    // One unresolved user line stops the load before anything is sent, so the driver keeps the
    // list it had.
    if (resolved.fault) {
        ReportError("LoadUsers: %s:[_users_]:%d: %s", path.c_str(), resolved.fault->line,
                    resolved.fault->reason.c_str());
        load_fault_ = UserLineFault(path, *resolved.fault);
        return false;
    }
    std::vector<uint8_t> list = EncodeUserList(resolved.sids);
    if (!Send(device, IOCTL_CMD_SET_USERS, list.data(), list.size())) {
        LogError("Corvane: DriverInterface: Error in sending sids to driver. \n");
        load_fault_ = "the driver refused the user list";
        return false;
    }
    return true;
}

}  // namespace cv
