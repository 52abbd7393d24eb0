#include "platform/account_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <vector>

namespace cv {

namespace {

constexpr uint64_t kUnixAuthority = 22;
constexpr uint32_t kUnixUserRid = 1;
constexpr uint32_t kUnixGroupRid = 2;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// getpwnam_r/getgrnam_r with a buffer that grows until the entry fits.
std::optional<uid_t> UserId(const std::string& name) {
    std::vector<char> buf(1024);
    while (true) {
        passwd pw;
        passwd* result = nullptr;
        int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result);
        // ERANGE means the entry did not fit. The buffer doubles from 1024 bytes up to 1 MiB; at
        // that size ERANGE counts as failure, which ends the loop.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // An unknown name gives rc 0 with a null result, so both have to be checked.
        if (rc != 0 || !result)
            return std::nullopt;
        return pw.pw_uid;
    }
}

std::optional<gid_t> GroupId(const std::string& name) {
    std::vector<char> buf(1024);
    while (true) {
        group gr;
        group* result = nullptr;
        int rc = ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !result)
            return std::nullopt;
        return gr.gr_gid;
    }
}

struct WellKnown {
    const char* name;
    Sid (*sid)();
    const char* domain;
};

constexpr WellKnown kWellKnown[] = {
    {"SYSTEM", SidLocalSystem, "NT AUTHORITY"},
    {"LOCAL SERVICE", SidLocalService, "NT AUTHORITY"},
    {"NETWORK SERVICE", SidNetworkService, "NT AUTHORITY"},
    {"Everyone", SidEveryone, ""},
};

}  // namespace

std::string LocalMachineName() {
    char name[256] = {};
    // The last byte is held back from gethostname and stays zero, so a truncated name is still
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

Sid SidForUid(uid_t uid) {
    // The superuser has no S-1-22-1-0 form here; uid 1000 gives S-1-22-1-1000.
    if (uid == 0)
        return SidLocalSystem();
    return Sid::Make(kUnixAuthority, {kUnixUserRid, static_cast<uint32_t>(uid)});
}

std::optional<AccountLookup> LookupAccountName(std::string_view machine, std::string_view account) {
    std::string host = LocalMachineName();
    if (!machine.empty() && machine != "." && !EqualsNoCase(machine, host))
        return std::nullopt;

    // A qualified name DOMAIN\account: NT AUTHORITY for the well-known
    // accounts, this machine for its users and groups.
    std::string_view domain;
    if (size_t slash = account.find('\\'); slash != std::string_view::npos) {
        domain = account.substr(0, slash);
        account.remove_prefix(slash + 1);
    }
    if (account.empty())
        return std::nullopt;
    bool nt_authority = EqualsNoCase(domain, "NT AUTHORITY");

    if (domain.empty() || nt_authority) {
        for (const WellKnown& w : kWellKnown) {
            // A bare name matches any row. With the NT AUTHORITY prefix only rows that have a
            // domain match: "NT AUTHORITY\SYSTEM" is found, while "NT AUTHORITY\Everyone" is
            // passed over and then fails the domain check below.
            if (EqualsNoCase(account, w.name) &&
                (nt_authority == (*w.domain != 0) || domain.empty())) {
                return AccountLookup{w.sid(), SidNameUse::kWellKnownGroup, w.domain};
            }
        }
    }
    if (!domain.empty() && domain != "." && !EqualsNoCase(domain, host))
        return std::nullopt;

    std::string name(account);
    if (auto uid = UserId(name)) {
        // Covers root given by name, so that it yields the same SID, use and domain as "SYSTEM"
        // instead of a user of this host.
        if (*uid == 0)
            return AccountLookup{SidLocalSystem(), SidNameUse::kWellKnownGroup, "NT AUTHORITY"};
        return AccountLookup{SidForUid(*uid), SidNameUse::kUser, host};
    }
    if (auto gid = GroupId(name)) {
        return AccountLookup{
            Sid::Make(kUnixAuthority, {kUnixGroupRid, static_cast<uint32_t>(*gid)}),
            SidNameUse::kAlias, host};
    }
    return std::nullopt;
}

}  // namespace cv
