// One captured frame decoded down to what the detector looks at: IPv4 with
// TCP, UDP or ICMP. Frames of other kinds decode to false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cv::ips {

enum class Proto : uint8_t { kTcp = 6, kUdp = 17, kIcmp = 1 };

namespace tcp {
inline constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10,
                         kUrg = 0x20;
}

struct Packet {
    int64_t sec = 0;  // capture time
    int32_t usec = 0;
    Proto proto = Proto::kTcp;
    uint32_t src = 0, dst = 0;  // host order
    uint16_t sport = 0, dport = 0;
    uint8_t flags = 0;                     // TCP flags
    uint8_t icmp_type = 0, icmp_code = 0;  // ICMP
    std::string_view payload;              // TCP or UDP data as captured
};

// Link types handled (the libpcap DLT numbers).
inline constexpr int kLinkNull = 0, kLinkEthernet = 1, kLinkRaw = 12, kLinkLinuxSll = 113,
                     kLinkIpv4 = 228, kLinkLoop = 108, kLinkLinuxSll2 = 276;
bool LinkTypeSupported(int link_type);

// The first fragment only carries ports; later fragments decode to false.
bool DecodePacket(int link_type, const uint8_t* data, size_t length, Packet& out);

}  // namespace cv::ips
