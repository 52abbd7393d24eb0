/*
 * Asks the kernel who connected a socket and admits the peer by uid, gid or supplementary group;
 * if either query fails there are no credentials at all.
 */
#include "driver/host/peer_credentials.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace cv::host {

std::optional<PeerCredentials> ReadPeerCredentials(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        return std::nullopt;
    }
    PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
            groups.resize(glen / sizeof(gid_t));
            break;
        }
        // ERANGE brings the needed size in glen: 40 groups of 4 bytes give 160, above the 128
        // offered, so the retry has room for 40. Without a larger size the loop would repeat the
        // same call.
        if (errno != ERANGE || glen <= groups.size() * sizeof(gid_t))
            return std::nullopt;
        groups.resize(glen / sizeof(gid_t));
    }
    peer.groups = std::move(groups);
    return peer;
}

bool PeerAllowed(const PeerCredentials& peer, uid_t own_uid, gid_t own_gid) {
    if (peer.uid == 0 || peer.uid == own_uid || peer.gid == own_gid)
        return true;
    return std::find(peer.groups.begin(), peer.groups.end(), own_gid) != peer.groups.end();
}

}  // namespace cv::host
