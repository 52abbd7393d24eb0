// The accounts of filters.dat's [_users_] as the driver's user list: entry 0
// (the catch-all) without a SID, every other entry looked up. A line that
// does not name a user of this machine is a fault, told in its owner's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/driver_interface/filters_file.h"

namespace cv {

struct UserFault {
    int line = 0;        // of [_users_]
    std::string reason;  // "no such user: nosuchuser"
};

struct ResolvedUsers {
    std::vector<std::vector<uint8_t>> sids;  // entry i at index i; entry 0 empty
    std::optional<UserFault> fault;          // the first line that failed; sids then stop there
};

// Why key names no account the driver can take ("" when it does).
std::string AccountFault(const std::string& key);

ResolvedUsers ResolveUsers(const UserList& users);

}  // namespace cv
