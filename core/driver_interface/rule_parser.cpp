/*
 * Turns one line of filter text into rules for the driver. ParseRule walks the line token by token
 * (optional label, action, protocol, direction, FROM and TO endpoints, option) and gives up at the
 * first part that does not fit. GetEndpoint reads an endpoint either as bracketed IPv6 text or as
 * an IPv4 address or alias, and notes which family was written. Only when the whole line is
 * accepted are the two ends combined: into one IPv4 rule when both have an IPv4 address, and into
 * IPv6 rules for the pairs of their prefixes.
 */
#include "core/driver_interface/rule_parser.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "core/driver_interface/error_report.h"
#include "core/driver_interface/inet_addr.h"

namespace cv {

namespace {

struct Keyword {
    const char* word;
    int value;
};

constexpr Keyword kActions[] = {{"ALLOW", 1}, {"DENY", 2}};
constexpr Keyword kProtocols[] = {{"TCP", 6}, {"UDP", 17}, {"IP", 0}, {"*", -1}};
// -1 is a valid value for "*" here and among the protocols, which is why Lookup reports a miss
// with nullopt and not with a number.
constexpr Keyword kDirections[] = {{"IN", 0}, {"OUT", 1}, {"*", -1}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

template <size_t N>
std::optional<int> Lookup(const Keyword (&table)[N], std::string_view word) {
    for (const auto& k : table) {
        if (EqualNoCase(word, k.word))
            return k.value;
    }
    return std::nullopt;
}

// The tokens of a line: a token ends at the first blank, the blanks after it
// are skipped, and the text after them (possibly empty) is the next token.
// Without a blank there is no next token.
class Tokens {
  public:
    explicit Tokens(std::string_view rest) : rest_(rest) {}

    std::optional<std::string_view> Next() {
        if (!rest_)
            return std::nullopt;
        std::string_view text = *rest_;
        size_t blank = 0;
        while (blank < text.size() && !IsBlank(text[blank]))
            ++blank;
        // The token reaches the end of the text, so nothing follows. With a trailing blank the
        // rest is an empty text instead, and the next call returns an empty token: "TCP " gives
        // "TCP", then "", then nullopt.
        if (blank == text.size()) {
            rest_.reset();
        } else {
            size_t next = blank;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            rest_ = text.substr(next);
        }
        return text.substr(0, blank);
    }

    // Everything after the last token taken, unsplit; nullopt when no blank followed it.
    std::optional<std::string_view> Rest() const { return rest_; }

  private:
    std::optional<std::string_view> rest_;
};

// The leading decimal number as atoi reads it, saturated instead of overflowing.
long LeadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Further digits are consumed but ignored once the value has reached INT_MAX, so a long
        // run of digits stays far above any port or mask limit instead of wrapping back into
        // range.
        if (value < INT_MAX)
            value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

// A port text: 1..65535 as its leading number, or exactly "0".
std::optional<uint16_t> Port(std::string_view text) {
    long n = LeadingNumber(text);
    // LeadingNumber also gives 0 for text without digits, so zero counts only when written as the
    // single character "0"; "", "x" and "00" are refused. "80x" is accepted as 80.
    if (n == 0 && text == "0")
        return 0;
    if (n < 1 || n > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

std::string Str(std::string_view s) {
    return std::string(s);
}

// The two ports of an endpoint, after the address and mask: "" or ":P[-P2]".
bool GetPorts(std::optional<std::string_view> port_text, std::optional<std::string_view> port2_text,
              uint16_t& port, uint16_t& port2) {
    uint16_t p1 = 0, p2 = 0;
    if (port_text) {
        auto p = Port(*port_text);
        if (!p) {
            ReportError("Corvane : Invalid port: %s.\n", Str(*port_text).c_str());
            return false;
        }
        p1 = *p;
    }
    if (port2_text) {
        auto p = Port(*port2_text);
        if (!p) {
            ReportError("Corvane : GetAmp: Invalid port2 %s .\n", Str(*port2_text).c_str());
            return false;
        }
        p2 = *p;
    }
    // Both ports are stored in network byte order, and only after both texts were accepted. A port
    // that was not written stays 0.
    port = htons(p1);
    port2 = htons(p2);
    return true;
}

// GetAmp, telling also the alias name the address was looked up as.
bool GetAmpAlias(std::string_view text, uint32_t& address, uint32_t& mask, uint16_t& port,
                 uint16_t& port2, const HostsFile& hosts, std::optional<std::string_view>& alias) {
    std::string_view addr_text = text;
    std::optional<std::string_view> mask_text;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        addr_text = text.substr(0, slash);
        mask_text = text.substr(slash + 1);
    }
    // The port follows the mask when there is one, else the address.
    std::string_view& searched = mask_text ? *mask_text : addr_text;
    std::optional<std::string_view> port_text, port2_text;
    size_t colon = searched.find(':');
    if (colon != std::string_view::npos) {
        port_text = searched.substr(colon + 1);
        searched = searched.substr(0, colon);
        size_t dash = port_text->find('-');
        if (dash != std::string_view::npos) {
            port2_text = port_text->substr(dash + 1);
            port_text = port_text->substr(0, dash);
        }
    }

    uint32_t addr = InetAddr(addr_text);
    char alias_mask[3] = {};
    if (addr == kInaddrNone && addr_text != "255.255.255.255") {
        addr = hosts.LookupHost(addr_text, alias_mask);
        if (addr == kInaddrNone) {
            ReportError("Corvane : GetAmp: Invalid address %s \n", Str(addr_text).c_str());
            return false;
        }
        // A mask that comes with the alias takes the place of one written in the line. The view
        // points into the local array, which lives until the mask is read below.
        if (alias_mask[0] != '\0')
            mask_text = std::string_view(alias_mask);
        // Set only on the alias path; GetEndpoint uses it to look up the IPv6 prefixes of the same
        // name.
        alias = addr_text;
    }

    uint32_t m = 0xFFFFFFFFu;
    if (mask_text) {
        long bits = LeadingNumber(*mask_text);
        bool ok = bits == 0 ? *mask_text == "0" : (bits > 0 && bits <= 32);
        if (!ok) {
            ReportError("Corvane : GetAmp: Invalid mask %s \n", Str(*mask_text).c_str());
            return false;
        }
        m = bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
    }

    uint16_t p1, p2;
    if (!GetPorts(port_text, port2_text, p1, p2))
        return false;
    // The outputs are written only here, so a refused text leaves the caller's values alone.
    address = addr;
    mask = m;
    port = p1;
    port2 = p2;
    return true;
}

// "[ADDRESS[/BITS]][:PORT[-PORT2]]".
bool GetBracketed(std::string_view text, RuleEndpoint& out) {
    size_t close = text.find(']');
    std::string_view rest = close == std::string_view::npos ? "" : text.substr(close + 1);
    // After the bracket only the end of the text or a port may follow. Looking for the port behind
    // ']' keeps the colons of the address out of it: "[::1]:80" gives "::1" and "80".
    if (close == std::string_view::npos || (!rest.empty() && rest.front() != ':')) {
        ReportError("Corvane : GetAmp: Invalid address %s \n", Str(text).c_str());
        return false;
    }
    std::string_view inside = text.substr(1, close - 1);
    std::optional<std::string_view> bits_text;
    size_t slash = inside.find('/');
    if (slash != std::string_view::npos) {
        bits_text = inside.substr(slash + 1);
        inside = inside.substr(0, slash);
    }
    auto address = Inet6Addr(inside);
    if (!address) {
        ReportError("Corvane : GetAmp: Invalid address %s \n", Str(inside).c_str());
        return false;
    }
    int bits = 128;
    if (bits_text) {
        // Stricter than the IPv4 mask: one to three digits and nothing else, so "64x" is refused
        // instead of being read as 64. The length limit also keeps the number small enough for
        // int.
        bool digits = !bits_text->empty() && bits_text->size() <= 3 &&
                      bits_text->find_first_not_of("0123456789") == std::string_view::npos;
        bits = digits ? static_cast<int>(LeadingNumber(*bits_text)) : -1;
        if (bits < 0 || bits > 128) {
            ReportError("Corvane : GetAmp: Invalid mask %s \n", Str(*bits_text).c_str());
            return false;
        }
    }
    std::optional<std::string_view> port_text, port2_text;
    if (!rest.empty()) {
        port_text = rest.substr(1);
        size_t dash = port_text->find('-');
        if (dash != std::string_view::npos) {
            port2_text = port_text->substr(dash + 1);
            port_text = port_text->substr(0, dash);
        }
    }
    // The first 96 bits mark an address as IPv4-mapped. A shorter prefix would cover mapped and
    // other addresses at once, which neither an IPv4 rule nor an IPv6 one describes alone. Zero
    // bits passes, being the range of all addresses, and is kept as an IPv6 prefix.
    if (IsV4Mapped(*address) && bits < 96 && bits > 0) {
        ReportError(
            "Corvane : GetAmp: %s mixes IPv4-mapped and other IPv6 addresses in one "
            "range (write 96 bits or more) \n",
            Str(text.substr(0, close + 1)).c_str());
        return false;
    }
    if (!GetPorts(port_text, port2_text, out.port, out.port2))
        return false;
    if (IsV4Mapped(*address) && bits >= 96) {
        uint32_t v4;
        std::memcpy(&v4, address->data() + 12, sizeof v4);
        int v4_bits = bits - 96;
        out.mask = v4_bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - v4_bits));
        out.address = v4;
        out.written = RuleEndpoint::Written::kIpv4;
        return true;
    }
    out.prefixes6.push_back({*address, bits});
    out.written = RuleEndpoint::Written::kIpv6;
    return true;
}

// The IPv6 rules of a line: one per pair of prefixes.
void AddRules6(const flt_rule& head, const RuleEndpoint& from, const RuleEndpoint& to,
               std::vector<flt_rule6>& out) {
    // Two from prefixes and three to prefixes make six rules; an end without prefixes makes none.
    for (const Inet6Prefix& f : from.prefixes6) {
        for (const Inet6Prefix& t : to.prefixes6) {
            flt_rule6 r{};
            r.action = head.action;
            r.protocol = head.protocol;
            r.direction = head.direction;
            Inet6Mask fm = Inet6MaskOf(f.bits), tm = Inet6MaskOf(t.bits);
            for (int i = 0; i < 16; ++i) {
                // Bits outside the mask are cleared, so the stored address is the start of its
                // range: 2001:db8::5 with 32 bits is stored as 2001:db8::.
                r.from_addr[i] = f.address[i] & fm[i];
                r.to_addr[i] = t.address[i] & tm[i];
            }
            std::memcpy(r.from_mask, fm.data(), 16);
            std::memcpy(r.to_mask, tm.data(), 16);
            r.from_port_lo = from.port;
            r.from_port_hi = from.port2;
            r.to_port_lo = to.port;
            r.to_port_hi = to.port2;
            r.log = head.log;
            std::memcpy(r.name, head.name, sizeof r.name);
            out.push_back(r);
        }
    }
}

}  // namespace

bool GetAmp(std::string_view text, uint32_t& address, uint32_t& mask, uint16_t& port,
            uint16_t& port2, const HostsFile& hosts) {
    std::optional<std::string_view> alias;
    return GetAmpAlias(text, address, mask, port, port2, hosts, alias);
}

bool GetEndpoint(std::string_view text, RuleEndpoint& endpoint, const HostsFile& hosts) {
    // Filled apart from the caller's endpoint, which therefore changes only on success.
    RuleEndpoint out;
    if (!text.empty() && text.front() == '[') {
        if (!GetBracketed(text, out))
            return false;
        endpoint = out;
        return true;
    }
    uint32_t address, mask;
    std::optional<std::string_view> alias;
    if (!GetAmpAlias(text, address, mask, out.port, out.port2, hosts, alias))
        return false;
    out.address = address;
    out.mask = mask;
    // An alias may stand for addresses of both families, so its IPv6 prefixes are added to the
    // IPv4 address and written is not set. The family check in ParseRule depends on that
    // difference.
    if (alias)
        out.prefixes6 = hosts.LookupHost6(*alias);
    else
        out.written = RuleEndpoint::Written::kIpv4;
    endpoint = out;
    return true;
}

bool ParseRule(std::string_view line, RuleForms& forms, const HostsFile& hosts) {
    // Cleared first and filled only at the end, so after a refused line forms holds no rules.
    forms = {};
    flt_rule rule;
    // Zeroes the padding and the name as well, so a short label is followed by zero bytes. Logging
    // is on unless an option at the end of the line changes it.
    std::memset(&rule, 0, sizeof rule);
    rule.log = 1;
    // Text from the first NUL on is ignored.
    line = line.substr(0, line.find('\0'));
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start == line.size()) {
        ReportError("Corvane: ParseRule: filter ALLOW or DENY is missing. \n");
        return false;
    }
    Tokens tokens(line.substr(start));

    // The line has at least one character that is not blank here, so a first token exists and is
    // not empty, which both the dereference and back() need.
    std::string_view word = *tokens.Next();
    if (word.back() == ':') {
        std::string_view label = word.substr(0, word.size() - 1);
        // A label longer than the name field is cut to its size; the colon is not stored.
        std::memcpy(rule.name, label.data(), std::min(label.size(), sizeof rule.name));
        auto action = tokens.Next();
        if (!action) {
            ReportError("Corvane : ParseRule: filter ALLOW or DENY is missing.\n");
            return false;
        }
        word = *action;
    }
    auto action = Lookup(kActions, word);
    // A missing word is reported, but an unknown one refuses the line without a message from here;
    // protocol, direction, FROM and TO follow the same pattern.
    if (!action)
        return false;
    rule.action = static_cast<uint32_t>(*action);

    auto protocol_word = tokens.Next();
    if (!protocol_word) {
        ReportError("Corvane : ParseRule: protocol TCP, UDP, IP or * is missing. \n");
        return false;
    }
    auto protocol = Lookup(kProtocols, *protocol_word);
    if (!protocol)
        return false;
    rule.protocol = *protocol;

    auto direction_word = tokens.Next();
    if (!direction_word) {
        ReportError("Corvane : ParseRule: direction IN, OUT or * is missing.\n");
        return false;
    }
    auto direction = Lookup(kDirections, *direction_word);
    if (!direction)
        return false;
    rule.direction = *direction;

    auto from_word = tokens.Next();
    if (!from_word) {
        ReportError("Corvane : ParseRule: keyword FROM is missing.\n");
        return false;
    }
    if (!EqualNoCase(*from_word, "FROM"))
        return false;

    auto from = tokens.Next();
    if (!from) {
        ReportError("Corvane : ParseRule: from address is missing.\n");
        return false;
    }
    RuleEndpoint from_end, to_end;
    if (!GetEndpoint(*from, from_end, hosts)) {
        ReportError("Corvane : ParseRule: invalid from address \"%s\" .\n", Str(*from).c_str());
        return false;
    }

    auto to_word = tokens.Next();
    if (!to_word) {
        ReportError("Corvane : ParseRule: keyword TO is missing.\n");
        return false;
    }
    if (!EqualNoCase(*to_word, "TO"))
        return false;

    auto to = tokens.Next();
    if (!to) {
        ReportError("Corvane : ParseRule: to address is missing.\n");
        return false;
    }
    if (!GetEndpoint(*to, to_end, hosts)) {
        ReportError("Corvane : ParseRule: invalid to address \"%s\" .\n", Str(*to).c_str());
        return false;
    }

    // The remaining text is compared as a whole, so only a single NOLOG or COUNT fits, in any
    // case. A second word, or the empty text left by a trailing blank, refuses the line.
    auto option = tokens.Rest();
    if (option) {
        if (EqualNoCase(*option, "NOLOG")) {
            rule.log = 0;
        } else if (EqualNoCase(*option, "COUNT")) {
            rule.log = 2;
        } else {
            ReportError("Corvane : ParseRule: invalid to address \"%s\" .\n", Str(*option).c_str());
            return false;
        }
    }

    using Written = RuleEndpoint::Written;
    // Only two ends with an explicit family can contradict each other. An alias passes with
    // either, since the steps below pick the forms that it shares with the other end.
    if (from_end.written != Written::kAlias && to_end.written != Written::kAlias &&
        from_end.written != to_end.written) {
        ReportError(
            "Corvane : ParseRule: from address \"%s\" and to address \"%s\" are of "
            "different families (IPv4 and IPv6): no traffic can fit.\n",
            Str(*from).c_str(), Str(*to).c_str());
        return false;
    }
    // An end written as an IPv6 range has no IPv4 address, so the line then yields no IPv4 rule.
    // If the other end is an alias without IPv6 prefixes, the line is still accepted but forms
    // stays empty.
    if (from_end.address && to_end.address) {
        rule.from_addr = *from_end.address;
        rule.from_mask = from_end.mask;
        rule.from_port_lo = from_end.port;
        rule.from_port_hi = from_end.port2;
        rule.to_addr = *to_end.address;
        rule.to_mask = to_end.mask;
        rule.to_port_lo = to_end.port;
        rule.to_port_hi = to_end.port2;
        forms.rule = rule;
    }
    // Called last because it copies the action, label and log setting out of rule, which are final
    // only once the option has been read.
    AddRules6(rule, from_end, to_end, forms.rules6);
    return true;
}

bool ParseRule(std::string_view line, flt_rule& rule, const HostsFile& hosts) {
    RuleForms forms;
    // For callers that take a single IPv4 rule: a line that parses but gives only IPv6 rules also
    // returns false, and rule is then left unchanged. IPv6 rules made beside an IPv4 one are
    // dropped.
    if (!ParseRule(line, forms, hosts) || !forms.rule)
        return false;
    rule = *forms.rule;
    return true;
}

}  // namespace cv
