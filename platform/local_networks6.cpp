#include "platform/local_networks6.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>

namespace cv {

std::vector<LocalNetwork6> LocalNetworks6() {
    std::vector<LocalNetwork6> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        LocalNetwork6 n;
        const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        std::memcpy(n.address.data(), &a->sin6_addr, 16);
        if (i->ifa_netmask) {
            const auto* m = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
            n.prefix = 0;
            for (uint8_t b : m->sin6_addr.s6_addr)
                n.prefix += std::popcount(b);
        }
        out.push_back(n);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace cv
