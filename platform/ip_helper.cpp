/*
 * Answers which local IPv4 address belongs to the route toward a given address. The kernel's route
 * text is parsed into rows, a matching row yields an interface index, and that index is looked up
 * among the interface addresses. Addresses and masks stay in network byte order as they lie in
 * memory, so rows from both sources can be compared and masked without conversion.
 */
#include "platform/ip_helper.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <memory>

#include "platform/full_io.h"

namespace cv {

namespace {

// Whitespace-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // False only after trailing blanks, so no empty field is ever stored. The views point into
        // the caller's text and must not outlive it.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole field must be consumed: "10" parses in base 10, while "10x", an empty field or a value
// too large for T fails.
template <typename T>
bool ParseField(std::string_view text, int base, T& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc{} && p == text.data() + text.size();
}

// Without a colon, find gives npos and substr keeps the whole name. The result is 0 when no such
// interface exists.
uint32_t SystemInterfaceIndex(const std::string& name) {
    // An address label ("eth0:1") belongs to its interface.
    return ::if_nametoindex(name.substr(0, name.find(':')).c_str());
}

struct IfAddrsFree {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

}  // namespace

std::vector<IpForwardRow> ParseRouteTable(std::string_view text, const InterfaceIndexFn& if_index) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
    // the hexadecimal words are the addresses' in-memory images.
    std::vector<IpForwardRow> rows;
    bool header = true;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline consumes all the remaining text, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (header) {
            header = false;
            continue;
        }
        auto f = Fields(line);
        // Index 7, the mask, is the highest field used; a shorter line is skipped and the rest of
        // the table still counts.
        if (f.size() < 8)
            continue;
        IpForwardRow row;
        if (!ParseField(f[1], 16, row.dest) || !ParseField(f[2], 16, row.next_hop) ||
            !ParseField(f[6], 10, row.metric1) || !ParseField(f[7], 16, row.mask)) {
            continue;
        }
        row.if_index = if_index(std::string(f[0]));
        rows.push_back(row);
    }
    return rows;
}

std::optional<std::vector<IpForwardRow>> GetIpForwardTable() {
    auto text = ReadWholeFile("/proc/net/route");
    if (!text)
        return std::nullopt;
    return ParseRouteTable(*text, SystemInterfaceIndex);
}

std::optional<std::vector<IpAddrRow>> GetIpAddrTable() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return std::nullopt;
    // Owns the list from here on, so it is freed however the function is left.
    std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    std::vector<IpAddrRow> rows;
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        IpAddrRow row;
        row.addr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask)
            row.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        row.if_index = SystemInterfaceIndex(a->ifa_name);
        rows.push_back(row);
    }
    return rows;
}

std::optional<uint32_t> BestRouteInterface(const std::vector<IpForwardRow>& routes, uint32_t addr) {
    const IpForwardRow* best = nullptr;
    for (const IpForwardRow& r : routes) {
        // A default route has destination 0 and mask 0, so both sides become 0 and it matches
        // every address.
        if ((r.dest & r.mask) != (addr & r.mask))
            continue;
        if (!best || r.metric1 > best->metric1)
            best = &r;
    }
    if (!best)
        return std::nullopt;
    return best->if_index;
}

// The first row wins when an interface has several addresses; 0 means it has none.
uint32_t InterfaceAddress(const std::vector<IpAddrRow>& addrs, uint32_t if_index) {
    for (const IpAddrRow& a : addrs) {
        if (a.if_index == if_index)
            return a.addr;
    }
    return 0;
}

// Both tables are read afresh on each call. A failed read, no matching route and an interface
// without an address all give 0, so the caller cannot tell them apart.
uint32_t LocalAddressToward(uint32_t addr) {
    auto routes = GetIpForwardTable();
    if (!routes)
        return 0;
    auto index = BestRouteInterface(*routes, addr);
    if (!index)
        return 0;
    auto addrs = GetIpAddrTable();
    if (!addrs)
        return 0;
    return InterfaceAddress(*addrs, *index);
}

}  // namespace cv
