// The computer's own IPv6 addresses with their on-link prefix lengths
// (getifaddrs), loopback left out, link-local kept, in interface order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace cv {

struct LocalNetwork6 {
    std::array<uint8_t, 16> address{};  // network order
    int prefix = 128;
};

std::vector<LocalNetwork6> LocalNetworks6();

}  // namespace cv
