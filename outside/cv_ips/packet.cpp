/*
 * Decodes a frame in two steps: the link type gives the offset of the IPv4 header, then the
 * lengths in that header lead to the transport header and its data. Each length is checked against
 * the bytes left before anything behind it is read. The payload is a view into the caller's buffer
 * and is valid only as long as that buffer; the capture time is left for the caller to fill in.
 */
#include "outside/cv_ips/packet.h"

namespace cv::ips {
namespace {

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Offset of the IPv4 header, or -1 when the frame does not carry IPv4.
long Ipv4Offset(int link_type, const uint8_t* d, size_t n) {
    switch (link_type) {
        case kLinkEthernet: {
            if (n < 14)
                return -1;
            size_t off = 12;
            uint16_t type = Be16(d + off);
            // Each tag pushes the type field four bytes on: with one tag it moves from 12 to 16
            // and the IPv4 header starts at 18. The length test covers the next type field, so a
            // frame cut inside a tag keeps the tag's value as its type and gives -1.
            while ((type == 0x8100 || type == 0x88a8) && n >= off + 6) {  // VLAN tags
                off += 4;
                type = Be16(d + off);
            }
            return type == 0x0800 ? static_cast<long>(off + 2) : -1;
        }
        case kLinkLinuxSll:
            return n >= 16 && Be16(d + 14) == 0x0800 ? 16 : -1;
        case kLinkLinuxSll2:
            return n >= 20 && Be16(d) == 0x0800 ? 20 : -1;
        case kLinkNull:
        case kLinkLoop: {
            if (n < 4)
                return -1;
            // AF_INET (2), written in either byte order.
            uint32_t family = Be32(d);
            return family == 2 || family == 0x02000000 ? 4 : -1;
        }
        case kLinkRaw:
        case kLinkIpv4:
            return n >= 1 && (d[0] >> 4) == 4 ? 0 : -1;
        default:
            return -1;
    }
}

}  // namespace

// Must list the same link types as Ipv4Offset. One accepted here but missing there would let a run
// start in which every frame decodes to false.
bool LinkTypeSupported(int link_type) {
    switch (link_type) {
        case kLinkNull:
        case kLinkEthernet:
        case kLinkRaw:
        case kLinkLinuxSll:
        case kLinkIpv4:
        case kLinkLoop:
        case kLinkLinuxSll2:
            return true;
        default:
            return false;
    }
}

bool DecodePacket(int link_type, const uint8_t* data, size_t length, Packet& out) {
    long ip_off = Ipv4Offset(link_type, data, length);
    if (ip_off < 0)
        return false;
    const uint8_t* ip = data + ip_off;
    size_t n = length - static_cast<size_t>(ip_off);
    if (n < 20 || (ip[0] >> 4) != 4)
        return false;
    // The field counts 32-bit words: 5 means 20 bytes, and a larger value means options stand
    // before the transport header.
    size_t ihl = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if (ihl < 20 || n < ihl)
        return false;
    // The mask keeps the 13-bit fragment offset and drops the flag bits, so a first fragment with
    // more to follow still passes.
    if ((Be16(ip + 6) & 0x1fff) != 0)
        return false;  // not the first fragment
    size_t total = Be16(ip + 2);
    // A 40-byte TCP packet without data arrives in a 46-byte Ethernet payload; uncut, the 6
    // padding bytes would pass for TCP data. A total below the header length, or beyond the
    // captured bytes, is ignored and the captured length stands.
    if (total >= ihl && total < n)
        n = total;  // cut Ethernet padding
    // From here on out is overwritten even when a later check returns false, so its contents count
    // only after true.
    out.src = Be32(ip + 12);
    out.dst = Be32(ip + 16);
    out.sport = out.dport = 0;
    out.flags = out.icmp_type = out.icmp_code = 0;
    out.payload = {};
    const uint8_t* l4 = ip + ihl;
    size_t l4n = n - ihl;
    switch (ip[9]) {
        case 6: {
            if (l4n < 20)
                return false;
            size_t doff = static_cast<size_t>(l4[12] >> 4) * 4;
            if (doff < 20)
                return false;
            out.proto = Proto::kTcp;
            out.sport = Be16(l4);
            out.dport = Be16(l4 + 2);
            out.flags = l4[13];
            // When the capture ends within the TCP options the payload stays empty, but the packet
            // still decodes: ports and flags lie in the first 20 bytes.
            if (doff < l4n)
                out.payload = {reinterpret_cast<const char*>(l4 + doff), l4n - doff};
            return true;
        }
        case 17:
            if (l4n < 8)
                return false;
            out.proto = Proto::kUdp;
            out.sport = Be16(l4);
            out.dport = Be16(l4 + 2);
            out.payload = {reinterpret_cast<const char*>(l4 + 8), l4n - 8};
            return true;
        case 1:
            if (l4n < 4)
                return false;
            out.proto = Proto::kIcmp;
            out.icmp_type = l4[0];
            out.icmp_code = l4[1];
            return true;
        default:
            return false;
    }
}

}  // namespace cv::ips
