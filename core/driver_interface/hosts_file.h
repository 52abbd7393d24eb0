// hosts.dat: the host aliases of rule endpoints (ANY, SELF, LOCALNET,
// localhost) in section [_hosts_] of the install folder's file, and their
// IPv6 meanings in section [_hosts6_] after it (the IPv4 lines unchanged). The file is
// regenerated whole at every start and whenever an alias is missing, so
// edits of it do not survive. It has no lock: only the program writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/driver_interface/inet6_prefix.h"
#include "platform/local_networks6.h"

namespace cv {

inline constexpr const char* kHostsFileName = "hosts.dat";
inline constexpr const char* kHostsSection = "_hosts_";
inline constexpr const char* kHosts6Section = "_hosts6_";
inline constexpr size_t kAliasValueSize = 100;  // values read with at most 99 characters
inline constexpr size_t kAlias6ValueSize = 1024;

// The computer's own address as dotted text, or empty.
using LocalAddressFn = std::function<std::string()>;
// The computer's own IPv6 addresses and on-link prefix lengths.
using LocalNetworks6Fn = std::function<std::vector<LocalNetwork6>()>;

// The generated content for a local address text: lines separated by line
// feeds, none after the last.
std::string HostsFileContent(std::string_view local_address);
// The IPv6 section that follows it, from its first line feed:
// "\n[_hosts6_]\nANY=[::/0]\nSELF=[ADDRESS] ...\nLOCALNET=[PREFIX/BITS] ...\n
// localhost=[::1]", items separated by one blank, each prefix once.
std::string Hosts6Content(const std::vector<LocalNetwork6>& networks);

class HostsFile {
  public:
    // local_address defaults to the platform lookup, networks6 to the
    // machine's when local_address does too; an injected local address
    // without networks6 stands for a machine without IPv6 (no [_hosts6_]).
    explicit HostsFile(std::string install_dir, LocalAddressFn local_address = {},
                       LocalNetworks6Fn networks6 = {});

    const std::string& path() const { return path_; }

    // Rewrites the file with its generated content; false when it cannot be
    // created or written.
    bool Generate() const;

    // The alias's address in network order, or all ones for failure; fills
    // mask_text (at most 2 characters and a NUL) with the alias's mask, or
    // leaves it empty. A missing alias regenerates the file and reads again.
    uint32_t LookupHost(std::string_view name, char (&mask_text)[3]) const;
    // The alias's IPv6 prefixes in [_hosts6_] (none when it has no line
    // there); items that are not "[ADDRESS]" or "[ADDRESS/BITS]" are skipped.
    std::vector<Inet6Prefix> LookupHost6(std::string_view name) const;

  private:
    std::string path_;
    LocalAddressFn local_address_;
    LocalNetworks6Fn networks6_;
};

}  // namespace cv
