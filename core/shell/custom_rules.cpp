/*
 * Converts custom firewall rules between lines of the filters file and seven-column rows, and
 * checks a new rule before it becomes a row. Rows hold the real local address and "ALL", while
 * lines hold SELF, "*" or no port part; ParseRuleRow and RuleRowLine are the two directions and
 * must stay in step. CheckAddRule ends by building a line from the fields and giving it to the
 * rule parser, so a rule is tested in the form in which it is stored.
 */
#include "core/shell/custom_rules.h"

#include <strings.h>

#include <charconv>
#include <limits>

#include "common/object_names.h"
#include "core/driver_interface/rule_parser.h"
#include "core/driver_interface/section_replacement.h"
#include "platform/lock_file.h"
#include "platform/profile_file.h"

namespace cv::shell {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && Blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && Blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The next word of rest (rest then starts after it).
std::string_view Word(std::string_view& rest) {
    // At the end of the text this yields an empty word, so a short line gives empty columns
    // instead of an error. The word is a view into the caller's text, which must outlive it.
    rest = TrimLeft(rest);
    size_t end = 0;
    while (end < rest.size() && !Blank(rest[end]))
        ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

std::string AllForStar(std::string_view word) {
    return word == "*" ? std::string("ALL") : std::string(word);
}

void SplitEndpoint(std::string_view endpoint, std::string& ip, std::string& ports) {
    size_t colon = endpoint.find(':');
    if (colon == std::string_view::npos) {
        ip = endpoint;
        ports = "ALL";
    } else {
        ip = endpoint.substr(0, colon);
        ports = endpoint.substr(colon + 1);
    }
}

bool IsAll(const std::string& s) {
    return ::strcasecmp(s.c_str(), "ALL") == 0;
}

std::optional<unsigned> PortOf(const std::string& text) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is not a digit, so the end test rejects "80x";
    // 0 and 65536 fail the range test.
    if (ec != std::errc{} || p != text.data() + text.size() || port == 0 || port > 65535)
        return std::nullopt;
    return port;
}

// Empty fields pass; a filled one must be a port. Swaps a reversed range.
bool CheckPorts(std::string& from, std::string& to) {
    if ((!from.empty() && !PortOf(from)) || (!to.empty() && !PortOf(to)))
        return false;
    // Compares numbers, not text, since "9" sorts after "80" as a string. The swap changes the
    // caller's fields.
    if (!from.empty() && !to.empty() && *PortOf(to) < *PortOf(from))
        std::swap(from, to);
    return true;
}

RuleCheck Refuse(const char* message, RuleField focus) {
    return {false, message, focus};
}

}  // namespace

RuleRow ParseRuleRow(std::string_view line, const std::string& local) {
    std::string text(TrimLeft(line));
    // Replaces SELF before the line is split, in exact upper case only. The search resumes behind
    // the inserted address, so an address that itself contained SELF could not cause an endless
    // loop.
    for (size_t at = text.find("SELF"); at != std::string::npos;
         at = text.find("SELF", at + local.size())) {
        text.replace(at, 4, local);
    }
    std::string_view rest = Trim(text);
    RuleRow row;
    row[0] = Word(rest);
    row[1] = AllForStar(Word(rest));
    row[2] = AllForStar(Word(rest));
    Word(rest);  // FROM
    SplitEndpoint(Word(rest), row[3], row[4]);
    Word(rest);  // TO
    SplitEndpoint(Trim(rest), row[5], row[6]);
    return row;
}

// An address equal to local is written as SELF, so the stored rule still fits when the computer's
// address changes.
std::string RuleRowLine(const RuleRow& row, const std::string& local) {
    auto endpoint = [&](const std::string& ip, const std::string& ports) {
        std::string text = ip == local ? std::string("SELF") : ip;
        if (!IsAll(ports))
            text += ":" + ports;
        return text;
    };
    return row[0] + "\t" + (IsAll(row[1]) ? std::string("*") : row[1]) + "\t" +
           (IsAll(row[2]) ? std::string("*") : row[2]) + "\tFROM\t" + endpoint(row[3], row[4]) +
           "\tTO\t" + endpoint(row[5], row[6]);
}

std::vector<RuleRow> LoadCustomRules(const std::string& filters_path, const std::string& local) {
    std::vector<RuleRow> rows;
    for (const std::string& line :
         GetProfileSection(filters_path, kCustomSection, std::numeric_limits<size_t>::max())) {
        // Empty lines and lines starting with ';' produce no row, so they are not among the lines
        // ApplyCustomRules builds from the rows.
        if (line.empty() || line[0] == ';')
            continue;
        rows.push_back(ParseRuleRow(line, local));
    }
    return rows;
}

// A single filled field means one port if it is the start, but a range from 1 if it is the end: an
// end of 80 alone gives "1-80".
std::string PortsText(const std::string& from, const std::string& to) {
    if (from.empty() && to.empty())
        return "ALL";
    if (to.empty())
        return from;
    if (from.empty())
        return "1-" + to;
    return from + "-" + to;
}

// Stops at the first problem and names the field to focus. The fields are not const because
// CheckPorts may put a reversed range in order, and that change remains even if a later check
// refuses the rule.
RuleCheck CheckAddRule(AddRuleFields& f, const std::string& local, const HostsFile& hosts) {
    if (f.source_ip.empty())
        return Refuse("Invalid Source IP", RuleField::kSourceIp);
    if (f.destination_ip.empty())
        return Refuse("Invalid Destination IP", RuleField::kDestinationIp);
    if (f.source_ip == f.destination_ip)
        return Refuse("Source and Destination IPs should not be the same!",
                      RuleField::kDestinationIp);
    if (f.source_ip != local && f.destination_ip != local) {
        return Refuse(
            "You cannot set rule that does not belong to this Computer.\nEither source "
            "or destination Ip should be this computer!",
            RuleField::kDestinationIp);
    }
    if (!CheckPorts(f.source_from, f.source_to))
        return Refuse("Invalid Source Ports", RuleField::kSourcePorts);
    if (!CheckPorts(f.destination_from, f.destination_to))
        return Refuse("Invalid Destination Ports", RuleField::kDestinationPorts);
    if (!f.action)
        return Refuse("Invalid Action", RuleField::kAction);
    if (!f.direction)
        return Refuse("Invalid Direction", RuleField::kDirection);
    // Exactly one address is local by now, as the two differ and one has to match. IN needs it as
    // the destination, any other direction as the source. Reading the optional relies on the test
    // just above.
    if (*f.direction == "IN" && f.destination_ip != local)
        return Refuse("Destination IP should be this computer for incoming traffic!",
                      RuleField::kDirection);
    if (*f.direction != "IN" && f.source_ip != local)
        return Refuse("Source IP should be this computer for this direction!",
                      RuleField::kDirection);
    if (!f.protocol)
        return Refuse("Invalid Protocol", RuleField::kProtocol);
    // The line as the loader will read it (addresses as they are, so no
    // alias is looked up).
    flt_rule rule{};
    // Passing an empty local address keeps RuleRowLine from writing SELF, since neither address
    // can be empty at this point.
    if (!ParseRule(RuleRowLine(RowOfFields(f), {}), rule, hosts))
        return Refuse("Invalid Rule", RuleField::kAction);
    return {};
}

// The column order has to match ParseRuleRow and RuleRowLine. Unset choices become empty columns;
// CheckAddRule has refused them before it calls this.
RuleRow RowOfFields(const AddRuleFields& f) {
    return {f.action.value_or(""),
            f.protocol.value_or(""),
            f.direction.value_or(""),
            f.source_ip,
            PortsText(f.source_from, f.source_to),
            f.destination_ip,
            PortsText(f.destination_from, f.destination_to)};
}

bool ApplyCustomRules(const std::string& filters_path, const std::vector<RuleRow>& rows,
                      const std::string& local, const std::string& lock_dir) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const RuleRow& row : rows)
        lines.push_back(RuleRowLine(row, local));
    // The named variable keeps the result of Take alive until ReplaceSection has returned; an
    // unnamed temporary would be destroyed before the section is replaced. The lines are built
    // beforehand to keep that span short.
    auto lock = LockFile::Take(kFiltersLockName, lock_dir);
    return ReplaceSection(filters_path, kCustomSection, lines);
}

}  // namespace cv::shell
