// Questions to the kernel's socket diagnostics (sock_diag) about this
// network namespace's inet sockets.
#pragma once

#include <linux/netlink.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cv {

// One dump of the sockets of `family` and `protocol` in `states` (a bit per
// TCP state), with the attributes `extensions` asks for (a bit per
// INET_DIAG_* - 1): each socket's message is handed to `each`. False when the
// kernel cannot be asked or the dump fails.
bool DumpInetSockets(uint8_t family, uint8_t protocol, uint32_t states, uint8_t extensions,
                     const std::function<void(const nlmsghdr&)>& each);

// The owners of the IPv4 UDP sockets bound to `port` on `address` or on
// any address (both in host order); empty when there is none (the sender
// closed it). nullopt when the kernel cannot be asked. The way to tell the
// sender of a datagram that came over loopback or from one of this
// machine's addresses.
std::optional<std::vector<uid_t>> UdpSocketOwners(uint32_t address, uint16_t port);

}  // namespace cv
