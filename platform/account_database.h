// The account database: account names to SIDs with the kind of account.
// root and SYSTEM are the local system account, other users S-1-22-1-UID,
// groups S-1-22-2-GID (kind alias), plus the well-known names of the loader.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/sid.h"

namespace cv {

// The use values the loader distinguishes (SID_NAME_USE).
enum class SidNameUse : int {
    kUser = 1,
    kGroup = 2,
    kDomain = 3,
    kAlias = 4,
    kWellKnownGroup = 5,
};

struct AccountLookup {
    Sid sid;
    SidNameUse use;
    std::string domain;  // "NT AUTHORITY", this host's name, or empty for Everyone
};

// Looks account up on machine: empty, "." or this host's name (case ignored)
// mean this machine; any other machine fails. nullopt when the account is unknown.
std::optional<AccountLookup> LookupAccountName(std::string_view machine, std::string_view account);

// The SID a user id stands for in token-user blobs.
Sid SidForUid(uid_t uid);

// This machine's host name, as the lookup accepts it.
std::string LocalMachineName();

}  // namespace cv
