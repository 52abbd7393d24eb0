// Who is at the other end of a device socket, and whether the daemon serves
// them: root, the daemon's own user, or a member of the daemon's group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace cv::host {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups at connect time
};

std::optional<PeerCredentials> ReadPeerCredentials(int socket_fd);

bool PeerAllowed(const PeerCredentials& peer, uid_t own_uid, gid_t own_gid);

}  // namespace cv::host
