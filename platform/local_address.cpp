/*
 * Works out one IPv4 address for this computer, as dotted text. LocalAddress runs the lookups
 * through the LocalAddressSources functions: the host name, then its resolution, then, for
 * loopback-only results, the default route's interface. ChooseLocalAddress picks from what they
 * return. Addresses stay in network order from the resolver to DottedAddress. A failed host name
 * or resolution, or a result without addresses, gives an empty string.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/ip_helper.h"
#include "platform/log_service.h"

namespace cv {

namespace {

bool IsLoopback(uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

// Interface address of the default route with the lowest metric; 0 when none.
uint32_t DefaultRouteAddress() {
    auto routes = GetIpForwardTable();
    auto addrs = GetIpAddrTable();
    if (!routes || !addrs)
        return 0;
    const IpForwardRow* best = nullptr;
    for (const auto& r : *routes) {
        // Destination and mask both 0 mark a default route; on equal metrics the earlier row
        // stays.
        if (r.dest == 0 && r.mask == 0 && (!best || r.metric1 < best->metric1))
            best = &r;
    }
    return best ? InterfaceAddress(*addrs, best->if_index) : 0;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

}  // namespace

std::optional<uint32_t> ChooseLocalAddress(const std::vector<uint32_t>& resolved,
                                           uint32_t default_route_address) {
    for (uint32_t a : resolved) {
        if (!IsLoopback(a))
            return a;
    }
    if (resolved.empty())
        return std::nullopt;
    // Without a network the name's own address still makes aliases that parse.
    return default_route_address != 0 ? default_route_address : resolved.front();
}

std::string DottedAddress(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

LocalAddressSources SystemLocalAddressSources() {
    LocalAddressSources s;
    s.host_name = []() -> std::optional<std::string> {
        char host[80] = {};
        if (::gethostname(host, sizeof host) != 0)
            return std::nullopt;
        // gethostname may leave a cut name without its terminator.
        host[sizeof host - 1] = '\0';
        return std::string(host);
    };
    s.resolve = [](const std::string& host) -> std::optional<std::vector<uint32_t>> {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps the resolver from returning each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* raw = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0)
            return std::nullopt;
        std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
        std::vector<uint32_t> resolved;
        for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
                continue;
            resolved.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        }
        return resolved;
    };
    s.default_route_address = DefaultRouteAddress;
    return s;
}

std::string LocalAddress(const LocalAddressSources& sources) {
    auto host = sources.host_name();
    if (!host) {
        LogError("Corvane: getLocalIp Socket Error\n");
        return {};
    }
    auto resolved = sources.resolve(*host);
    if (!resolved) {
        LogError("Corvane: getLocalIp Host Error\n");
        return {};
    }
    // False for an empty list, so the routing table is not read for a name that resolved to
    // nothing.
    bool loopback_only = !resolved->empty();
    for (uint32_t a : *resolved)
        loopback_only = loopback_only && IsLoopback(a);
    // The routing table is read only when the name gives nothing better.
    auto chosen =
        ChooseLocalAddress(*resolved, loopback_only ? sources.default_route_address() : 0);
    return chosen ? DottedAddress(*chosen) : std::string();
}

std::string LocalAddress() {
    return LocalAddress(SystemLocalAddressSources());
}

}  // namespace cv
