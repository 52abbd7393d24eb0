// The computer's own address: the host name resolved to IPv4 addresses, the
// first one outside 127.0.0.0/8; when the name resolves to loopback only (a
// host name mapped to 127.0.1.1), the address of the interface that carries
// the default route, or without one the first loopback address; none when the
// name resolves to nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// Dotted text of the computer's address, or empty. A failed host-name call
// logs "Corvane: getLocalIp Socket Error\n", a failed resolution
// "Corvane: getLocalIp Host Error\n".
std::string LocalAddress();

// The system calls of the lookup, replaceable in tests.
struct LocalAddressSources {
    std::function<std::optional<std::string>()> host_name;  // nullopt: failure
    std::function<std::optional<std::vector<uint32_t>>(const std::string&)> resolve;
    std::function<uint32_t()> default_route_address;  // 0: none
};
LocalAddressSources SystemLocalAddressSources();
std::string LocalAddress(const LocalAddressSources& sources);

// The choice among resolved addresses (network order, in resolver order) and
// the default route's interface address (0 when there is none).
std::optional<uint32_t> ChooseLocalAddress(const std::vector<uint32_t>& resolved,
                                           uint32_t default_route_address);

// Dotted text of an address in network order.
std::string DottedAddress(uint32_t address);

}  // namespace cv
