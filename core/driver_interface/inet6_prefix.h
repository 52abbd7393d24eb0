// IPv6 addresses and prefixes of the rule language and hosts.dat: the text
// inside the brackets of "[2001:db8::1]" or "[2001:db8::/32]".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

struct Inet6Prefix {
    std::array<uint8_t, 16> address{};  // network order
    int bits = 128;

    bool operator==(const Inet6Prefix&) const = default;
};

using Inet6Mask = std::array<uint8_t, 16>;

// The address in network order, or nullopt (inet_pton).
std::optional<std::array<uint8_t, 16>> Inet6Addr(std::string_view text);
// A bracketed item "[ADDRESS]" or "[ADDRESS/BITS]" with BITS 0..128 in plain
// decimal; nullopt for anything else.
std::optional<Inet6Prefix> BracketedPrefix(std::string_view text);
// Leading one bits.
Inet6Mask Inet6MaskOf(int bits);
// Number of leading one bits of a mask that is ones then zeros, else -1.
int Inet6MaskBits(const Inet6Mask& mask);
// ::ffff:a.b.c.d, whose traffic is decided as IPv4.
bool IsV4Mapped(const std::array<uint8_t, 16>& address);
// The usual text form ("2001:db8::1"), and "[TEXT]" or "[TEXT/BITS]".
std::string Inet6Text(const std::array<uint8_t, 16>& address);
std::string BracketedText(const Inet6Prefix& prefix);

}  // namespace cv
