// IPv4 packets in Ethernet frames, built for the detector's tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace cv::ips::frames {

// Puts the first number in the top byte, so Ip(10, 0, 0, 7) is 0x0A000007. Each part must be 0 to
// 255, or it spills into its neighbour.
constexpr uint32_t Ip(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}
struct Frame {
    Frame(int64_t sec, uint32_t src, uint32_t dst, int proto, uint16_t sport, uint16_t dport,
          uint8_t flags, std::string payload = {})
        : sec(sec),
          src(src),
          dst(dst),
          proto(proto),
          sport(sport),
          dport(dport),
          flags(flags),
          payload(std::move(payload)) {}
    int64_t sec;
    uint32_t src, dst;
    int proto;  // 6, 17, 1
    uint16_t sport, dport;
    uint8_t flags;  // TCP flags, or the ICMP type
    std::string payload;
};

// Writes the high byte first, as network headers need. It overwrites in place, so the string must
// already reach at + 2; Build therefore fills each header with zeros first.
inline void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
    Put16(s, at, static_cast<uint16_t>(v >> 16));
    Put16(s, at + 2, static_cast<uint16_t>(v));
}

// An Ethernet frame carrying the IPv4 packet.
inline std::string Build(const Frame& f) {
    std::string l4;
    if (f.proto == 6) {
        l4.assign(20, '\0');
        Put16(l4, 0, f.sport);
        Put16(l4, 2, f.dport);
        // The upper four bits give the header length in 32-bit words: 5 words are the 20 bytes
        // assigned above.
        l4[12] = 0x50;
        l4[13] = static_cast<char>(f.flags);
    } else if (f.proto == 17) {
        l4.assign(8, '\0');
        Put16(l4, 0, f.sport);
        Put16(l4, 2, f.dport);
        Put16(l4, 4, static_cast<uint16_t>(8 + f.payload.size()));
    } else {
        // Every protocol other than 6 and 17 ends up here and gets an ICMP header.
        l4.assign(8, '\0');
        l4[0] = static_cast<char>(f.flags);
    }
    l4 += f.payload;
    std::string ip(20, '\0');
    ip[0] = 0x45;
    // The total length counts the IP header too, so this must follow the appending of the payload.
    Put16(ip, 2, static_cast<uint16_t>(20 + l4.size()));
    ip[8] = 64;
    ip[9] = static_cast<char>(f.proto);
    Put32(ip, 12, f.src);
    Put32(ip, 16, f.dst);
    std::string eth(14, '\0');
    // With the zero after it this makes the type 0x0800, IPv4.
    eth[12] = 0x08;
    return eth + ip + l4;
}

}  // namespace cv::ips::frames
