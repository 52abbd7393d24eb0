/*
 * Converts between bracketed IPv6 text, 16-byte addresses and prefix masks, leaving the address
 * syntax itself to inet_pton and inet_ntop. BracketedText writes what BracketedPrefix reads, with
 * a length of 128 left out and implied again on reading. Host bits stay as written, so code
 * comparing networks has to mask them first.
 */
#include "core/driver_interface/inet6_prefix.h"

#include <arpa/inet.h>

#include <bit>
#include <cstring>

namespace cv {

std::optional<std::array<uint8_t, 16>> Inet6Addr(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise. INET6_ADDRSTRLEN counts
    // the NUL, so a text of that length would leave no room for it.
    if (text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    char buffer[INET6_ADDRSTRLEN];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    std::array<uint8_t, 16> out;
    if (::inet_pton(AF_INET6, buffer, out.data()) != 1)
        return std::nullopt;
    return out;
}

std::optional<Inet6Prefix> BracketedPrefix(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    Inet6Prefix p;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        std::string_view bits = text.substr(slash + 1);
        // Three digits at most keep n within 999, so it cannot overflow before the range test.
        if (bits.empty() || bits.size() > 3)
            return std::nullopt;
        int n = 0;
        for (char c : bits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n > 128)
            return std::nullopt;
        p.bits = n;
        text = text.substr(0, slash);
    }
    auto address = Inet6Addr(text);
    if (!address)
        return std::nullopt;
    p.address = *address;
    return p;
}

Inet6Mask Inet6MaskOf(int bits) {
    Inet6Mask m{};
    for (int i = 0; i < 16; ++i) {
        int left = bits - i * 8;
        // For 20 bits, bytes 0 and 1 have 20 and 12 left and become 0xFF, byte 2 has 4 left and
        // becomes 0xF0, the rest 0.
        m[i] = left >= 8 ? 0xFF : left <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - left));
    }
    return m;
}

int Inet6MaskBits(const Inet6Mask& mask) {
    int bits = 0;
    for (uint8_t b : mask)
        bits += std::popcount(b);
    // The count alone would accept gaps: FF 00 FF followed by zeros counts 16, but the mask
    // rebuilt from 16 is FF FF 00, so the result is -1.
    return Inet6MaskOf(bits) == mask ? bits : -1;
}

bool IsV4Mapped(const std::array<uint8_t, 16>& a) {
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.data(), kPrefix, sizeof kPrefix) == 0;
}

std::string Inet6Text(const std::array<uint8_t, 16>& address) {
    char text[INET6_ADDRSTRLEN] = "::";
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

std::string BracketedText(const Inet6Prefix& prefix) {
    std::string out = "[" + Inet6Text(prefix.address);
    if (prefix.bits != 128)
        out += "/" + std::to_string(prefix.bits);
    return out + "]";
}

}  // namespace cv
