// Who owns a local IPv4 UDP socket, from the kernel's socket diagnostics
// (sock_diag): the way to tell the sender of a datagram that came over
// loopback or from one of this machine's addresses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cv {

// The owners of the IPv4 UDP sockets bound to `port` on `address` or on
// any address (both in host order); empty when there is none (the sender
// closed it). nullopt when the kernel cannot be asked.
std::optional<std::vector<uid_t>> UdpSocketOwners(uint32_t address, uint16_t port);

}  // namespace cv
