/*
 * Parses IPv4 text in two passes: the first splits it into up to four numbers, the second checks
 * their ranges and packs them into one address. The whole text has to match, so a blank or a
 * trailing character makes it fail.
 */
#include "core/driver_interface/inet_addr.h"

#include <arpa/inet.h>

namespace cv {

namespace {

int DigitValue(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // A digit too large for the base ends the number, so "08" stops at the 8 and is then refused
    // for lacking a dot.
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

}  // namespace

uint32_t InetAddr(std::string_view text) {
    uint64_t parts[4] = {};
    size_t count = 0;
    size_t i = 0;
    while (true) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return kInaddrNone;
        unsigned base = 10;
        if (text[i] == '0') {
            base = 8;
            ++i;
            if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
                base = 16;
                ++i;
            }
        }
        uint64_t value = 0;
        for (int d; i < text.size() && (d = DigitValue(text[i], base)) >= 0; ++i) {
            value = value * base + static_cast<unsigned>(d);
            // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
            if (value > 0xFFFFFFFFu)
                return kInaddrNone;
        }
        parts[count++] = value;
        if (i == text.size())
            break;
        if (text[i] != '.' || count == 4)
            return kInaddrNone;
        ++i;
    }
    // Every part but the last is one byte; the last fills the rest.
    static constexpr uint64_t kLastMax[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    uint32_t host = 0;
    // "172.16.257" has three parts: 172 and 16 go to the top two bytes, and 257, within 0xFFFF,
    // fills the lower two, giving 172.16.1.1.
    for (size_t p = 0; p + 1 < count; ++p) {
        if (parts[p] > 0xFF)
            return kInaddrNone;
        host |= static_cast<uint32_t>(parts[p]) << (24 - 8 * p);
    }
    if (parts[count - 1] > kLastMax[count - 1])
        return kInaddrNone;
    host |= static_cast<uint32_t>(parts[count - 1]);
    return htonl(host);
}

}  // namespace cv
