/*
 * Turns the account keys after entry 0 into the SID bytes the driver takes, stopping at the first
 * entry that fails and having AccountFault look it up again to word the reason.
 */
#include "core/driver_interface/user_accounts.h"

#include <strings.h>

#include "platform/account_database.h"

namespace cv {

namespace {

bool LocalMachine(const std::string& machine) {
    // An empty name or "." means this machine; any other must match the host name in full,
    // ignoring case.
    if (machine.empty() || machine == ".")
        return true;
    std::string host = LocalMachineName();
    return host.size() == machine.size() && ::strcasecmp(host.c_str(), machine.c_str()) == 0;
}

}  // namespace

std::string AccountFault(const std::string& key) {
    AccountKey split = SplitAccountKey(key);
    if (!LocalMachine(split.machine))
        return "no such machine: " + split.machine + " (users of this machine only)";
    auto found = LookupAccountName(split.machine, split.account);
    if (!found)
        return "no such user: " + split.account;
    // Well-known groups pass beside users; every other kind of account is reported as a group.
    if (found->use != SidNameUse::kUser && found->use != SidNameUse::kWellKnownGroup)
        return split.account + " is a group, not a user";
    return "";
}

ResolvedUsers ResolveUsers(const UserList& users) {
    ResolvedUsers out;
    for (size_t i = 0; i < users.entries.size(); ++i) {
        if (i == 0) {
            // An empty SID holds slot 0 so that sids[i] stays entry i; a fault at entry 3 leaves
            // three elements, 0 to 2.
            out.sids.emplace_back();
            continue;
        }
        const ConfigLine& entry = users.entries[i];
        AccountKey split = SplitAccountKey(entry.key);
        auto found = LookupAccountName(split.machine, split.account);
        if (!found ||
            (found->use != SidNameUse::kUser && found->use != SidNameUse::kWellKnownGroup)) {
            out.fault = UserFault{entry.line, AccountFault(entry.key)};
            return out;
        }
        out.sids.push_back(found->sid.bytes());
    }
    return out;
}

}  // namespace cv
