// The IP forwarding and address tables: /proc/net/route and getifaddrs.
// Addresses and masks are in network order, as the tables hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct IpForwardRow {
    uint32_t dest = 0;
    uint32_t mask = 0;
    uint32_t next_hop = 0;
    uint32_t if_index = 0;
    uint32_t metric1 = 0;
};

struct IpAddrRow {
    uint32_t addr = 0;
    uint32_t mask = 0;
    uint32_t if_index = 0;
};

using InterfaceIndexFn = std::function<uint32_t(const std::string& if_name)>;

// Rows of a /proc/net/route text in file order; lines that do not parse are
// skipped. if_index maps an interface name to its index (0 when unknown).
std::vector<IpForwardRow> ParseRouteTable(std::string_view text, const InterfaceIndexFn& if_index);

// The live tables; nullopt when they cannot be read.
std::optional<std::vector<IpForwardRow>> GetIpForwardTable();
std::optional<std::vector<IpAddrRow>> GetIpAddrTable();

// Interface index of the row whose masked destination equals addr under the
// row's mask, with the greatest Metric1 (the first of equal metrics).
std::optional<uint32_t> BestRouteInterface(const std::vector<IpForwardRow>& routes, uint32_t addr);

// Address of the first row of the interface; 0 when none.
uint32_t InterfaceAddress(const std::vector<IpAddrRow>& addrs, uint32_t if_index);

// Local address toward addr from the live tables; 0 when any step fails.
uint32_t LocalAddressToward(uint32_t addr);

}  // namespace cv
