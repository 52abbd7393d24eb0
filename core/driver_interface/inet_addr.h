// IPv4 text in the classic inet_addr forms: one to four parts separated by
// '.', each decimal, octal (leading 0) or hexadecimal (leading 0x), the last
// part filling the remaining bytes ("10.1" is 10.0.0.1).
#pragma once

#include <cstdint>
#include <string_view>

namespace cv {

inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// The address in network order; kInaddrNone when the text is no address
// (so, as with inet_addr, "255.255.255.255" cannot be told from a failure).
uint32_t InetAddr(std::string_view text);

}  // namespace cv
