#include "platform/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace cv {

std::optional<std::vector<uid_t>> UdpSocketOwners(uint32_t address, uint16_t port) {
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl)
        return std::nullopt;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_UDP;
    msg.req.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;
    std::vector<uid_t> owners;
    alignas(nlmsghdr) char buf[32 * 1024];
    for (;;) {
        ssize_t n = ::recv(nl.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return owners;
            if (h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            uint32_t bound = ntohl(m->id.idiag_src[0]);
            if (ntohs(m->id.idiag_sport) == port && (bound == address || bound == INADDR_ANY))
                owners.push_back(m->idiag_uid);
        }
    }
}

}  // namespace cv
