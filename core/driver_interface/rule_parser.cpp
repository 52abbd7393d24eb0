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
        if (value < INT_MAX)
            value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

// A port text: 1..65535 as its leading number, or exactly "0".
std::optional<uint16_t> Port(std::string_view text) {
    long n = LeadingNumber(text);
    if (n == 0 && text == "0")
        return 0;
    if (n < 1 || n > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

std::string Str(std::string_view s) {
    return std::string(s);
}

}  // namespace

bool GetAmp(std::string_view text, uint32_t& address, uint32_t& mask, uint16_t& port,
            uint16_t& port2, const HostsFile& hosts) {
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
        if (alias_mask[0] != '\0')
            mask_text = std::string_view(alias_mask);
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
    address = addr;
    mask = m;
    port = htons(p1);
    port2 = htons(p2);
    return true;
}

bool ParseRule(std::string_view line, flt_rule& rule, const HostsFile& hosts) {
    std::memset(&rule, 0, sizeof rule);
    rule.log = 1;
    line = line.substr(0, line.find('\0'));
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start == line.size()) {
        ReportError("Corvane: ParseRule: filter ALLOW or DENY is missing. \n");
        return false;
    }
    Tokens tokens(line.substr(start));

    std::string_view word = *tokens.Next();
    if (word.back() == ':') {
        std::string_view label = word.substr(0, word.size() - 1);
        std::memcpy(rule.name, label.data(), std::min(label.size(), sizeof rule.name));
        auto action = tokens.Next();
        if (!action) {
            ReportError("Corvane : ParseRule: filter ALLOW or DENY is missing.\n");
            return false;
        }
        word = *action;
    }
    auto action = Lookup(kActions, word);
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
    // The record is packed: its fields cannot be bound to references.
    uint32_t addr, mask;
    uint16_t port, port2;
    if (!GetAmp(*from, addr, mask, port, port2, hosts)) {
        ReportError("Corvane : ParseRule: invalid from address \"%s\" .\n", Str(*from).c_str());
        return false;
    }
    rule.from_addr = addr;
    rule.from_mask = mask;
    rule.from_port_lo = port;
    rule.from_port_hi = port2;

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
    if (!GetAmp(*to, addr, mask, port, port2, hosts)) {
        ReportError("Corvane : ParseRule: invalid to address \"%s\" .\n", Str(*to).c_str());
        return false;
    }
    rule.to_addr = addr;
    rule.to_mask = mask;
    rule.to_port_lo = port;
    rule.to_port_hi = port2;

    auto option = tokens.Rest();
    if (!option)
        return true;
    if (EqualNoCase(*option, "NOLOG")) {
        rule.log = 0;
        return true;
    }
    if (EqualNoCase(*option, "COUNT")) {
        rule.log = 2;
        return true;
    }
    ReportError("Corvane : ParseRule: invalid to address \"%s\" .\n", Str(*option).c_str());
    return false;
}

}  // namespace cv
