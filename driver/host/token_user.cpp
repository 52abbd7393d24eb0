/*
 * Finds a thread's effective uid in the status text under the proc root and turns it into a SID
 * packed as a token-user blob. A failed read travels up as nullopt and ends as an empty blob.
 */
#include "driver/host/token_user.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/sid.h"
#include "platform/account_database.h"

namespace cv::host {

std::optional<uid_t> ThreadEffectiveUid(pid_t pid, pid_t tid, const char* proc_root) {
    std::string path = std::string(proc_root) + "/" + std::to_string(pid);
    if (tid != 0)
        path += "/task/" + std::to_string(tid);
    // The open is not tested: for a missing file the first getline fails and the function returns
    // nullopt.
    std::ifstream in(path + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        // The real uid comes first, so "Uid: 1000 0 0 0" yields 0.
        unsigned long real, effective;
        if (fields >> real >> effective)
            return static_cast<uid_t>(effective);
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<uint8_t> TokenUserForUid(uid_t uid) {
    return MakeTokenUser(SidForUid(uid));
}

std::vector<uint8_t> ThreadTokenUser(pid_t pid, pid_t tid) {
    auto uid = ThreadEffectiveUid(pid, tid);
    if (!uid)
        return {};
    return TokenUserForUid(*uid);
}

}  // namespace cv::host
