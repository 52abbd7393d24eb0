// The source address an unbound socket's connect or send leaves from.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace cv::seccomp {

// The source address the kernel's routing picks toward to, for a socket of
// network namespace netns (its cookie; 0 unknown): what an unbound socket's
// connect or send will use. 0 when it cannot be told (no route, a socket of
// another namespace). Answers are kept per destination until the links,
// addresses, routes or rules of this process's namespace change, and for a
// second at most.
in_addr_t RouteSource(const sockaddr_in& to, uint64_t netns);
// Opens the watch of the routing (a descriptor kept for the process's life)
// ahead of the first question.
void WatchRouting();

}  // namespace cv::seccomp
