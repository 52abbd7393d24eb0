#include "platform/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace cv {

bool DumpInetSockets(uint8_t family, uint8_t protocol, uint32_t states, uint8_t extensions,
                     const std::function<void(const nlmsghdr&)>& each) {
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl)
        return false;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = family;
    msg.req.sdiag_protocol = protocol;
    msg.req.idiag_states = states;
    msg.req.idiag_ext = extensions;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::recv(nl.get(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            each(*h);
        }
    }
}

std::optional<std::vector<uid_t>> UdpSocketOwners(uint32_t address, uint16_t port) {
    std::vector<uid_t> owners;
    bool dumped = DumpInetSockets(AF_INET, IPPROTO_UDP, ~0u, 0, [&](const nlmsghdr& h) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(&h));
        uint32_t bound = ntohl(m->id.idiag_src[0]);
        if (ntohs(m->id.idiag_sport) == port && (bound == address || bound == INADDR_ANY))
            owners.push_back(m->idiag_uid);
    });
    if (!dumped)
        return std::nullopt;
    return owners;
}

}  // namespace cv
