#include "cli/rule_text.h"

#include <arpa/inet.h>

#include <bit>
#include <cstring>

#include "core/driver_interface/inet6_prefix.h"

namespace cv::cli {

namespace {

std::string Ports(std::string out, uint16_t port_lo, uint16_t port_hi) {
    uint16_t lo = ntohs(port_lo), hi = ntohs(port_hi);
    if (lo != 0 || hi != 0)
        out += ":" + std::to_string(lo);
    if (hi != 0)
        out += "-" + std::to_string(hi);
    return out;
}

std::string Endpoint(uint32_t addr, uint32_t mask, uint16_t port_lo, uint16_t port_hi) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr a{addr};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    std::string out = text;
    if (mask != 0xFFFFFFFFu)
        out += "/" + std::to_string(std::popcount(mask));
    return Ports(out, port_lo, port_hi);
}

std::string Endpoint6(const uint8_t* addr, const uint8_t* mask, uint16_t port_lo,
                      uint16_t port_hi) {
    Inet6Prefix p;
    std::memcpy(p.address.data(), addr, 16);
    Inet6Mask m;
    std::memcpy(m.data(), mask, 16);
    p.bits = Inet6MaskBits(m);
    return Ports(BracketedText(p), port_lo, port_hi);
}

template <typename Rule>
std::string Head(const Rule& rule) {
    std::string text(rule.name, strnlen(rule.name, sizeof rule.name));
    if (!text.empty())
        text += ": ";
    text += rule.action == kActionDeny ? "DENY" : "ALLOW";
    switch (rule.protocol) {
        case kProtoTcp:
            text += " TCP";
            break;
        case kProtoUdp:
            text += " UDP";
            break;
        case kProtoIp:
            text += " IP";
            break;
        default:
            text += " *";
    }
    text += rule.direction == kDirIn ? " IN" : rule.direction == kDirOut ? " OUT" : " *";
    return text;
}

std::string Tail(std::string text, uint32_t log) {
    if (log == kLogNone)
        text += " NOLOG";
    else if (log == kLogCount)
        text += " COUNT";
    return text;
}

}  // namespace

std::string RuleText(const flt_rule& rule) {
    std::string text = Head(rule);
    text +=
        " FROM " + Endpoint(rule.from_addr, rule.from_mask, rule.from_port_lo, rule.from_port_hi);
    text += " TO " + Endpoint(rule.to_addr, rule.to_mask, rule.to_port_lo, rule.to_port_hi);
    return Tail(text, rule.log);
}

std::string RuleText(const flt_rule6& rule) {
    std::string text = Head(rule);
    text +=
        " FROM " + Endpoint6(rule.from_addr, rule.from_mask, rule.from_port_lo, rule.from_port_hi);
    text += " TO " + Endpoint6(rule.to_addr, rule.to_mask, rule.to_port_lo, rule.to_port_hi);
    return Tail(text, rule.log);
}

}  // namespace cv::cli
