/*
 * Builds the text of hosts.dat from the machine's current addresses, writes it as one file, and
 * resolves aliases by reading single values back from it. Generate joins the IPv4 section with the
 * IPv6 one when a network source is set. LookupHost regenerates the file once when an alias has no
 * value, while LookupHost6 just returns an empty list, so it depends on an earlier Generate.
 */
#include "core/driver_interface/hosts_file.h"

#include <algorithm>
#include <cstring>

#include "core/driver_interface/error_report.h"
#include "core/driver_interface/inet_addr.h"
#include "platform/atomic_file.h"
#include "platform/local_address.h"
#include "platform/log_service.h"
#include "platform/object_dirs.h"
#include "platform/profile_file.h"

namespace cv {

std::string HostsFileContent(std::string_view local_address) {
    std::string local(local_address);
    std::string net = local.substr(0, local.rfind('.'));
    return "[_hosts_]\nANY=0.0.0.0/0\nSELF=" + local + "/0\nLOCALNET=" + net +
           ".0/24\nlocalhost=127.0.0.1";
}

std::string Hosts6Content(const std::vector<LocalNetwork6>& networks) {
    std::string self, net;
    std::vector<Inet6Prefix> seen;
    for (const LocalNetwork6& n : networks) {
        self += (self.empty() ? "" : " ") + BracketedText({n.address, 128});
        Inet6Prefix prefix{n.address, n.prefix};
        Inet6Mask mask = Inet6MaskOf(n.prefix);
        // Host bits are cleared before the comparison, so 2001:db8::1/64 and 2001:db8::2/64 both
        // become 2001:db8::/64 and LOCALNET lists it once, while SELF keeps both addresses.
        for (int i = 0; i < 16; ++i)
            prefix.address[i] &= mask[i];
        if (std::find(seen.begin(), seen.end(), prefix) != seen.end())
            continue;
        seen.push_back(prefix);
        net += (net.empty() ? "" : " ") + BracketedText(prefix);
    }
    return "\n[_hosts6_]\nANY=[::/0]\nSELF=" + self + "\nLOCALNET=" + net + "\nlocalhost=[::1]";
}

HostsFile::HostsFile(std::string install_dir, LocalAddressFn local_address,
                     LocalNetworks6Fn networks6)
    : path_(JoinPath(install_dir, kHostsFileName)),
      local_address_(std::move(local_address)),
      networks6_(std::move(networks6)) {
    if (!local_address_ && !networks6_)
        networks6_ = LocalNetworks6;
}

bool HostsFile::Generate() const {
    std::string local = local_address_ ? local_address_() : LocalAddress();
    std::string content = HostsFileContent(local);
    if (networks6_)
        content += Hosts6Content(networks6_());
    return WriteFileAtomically(path_, content);
}

std::vector<Inet6Prefix> HostsFile::LookupHost6(std::string_view name) const {
    std::vector<Inet6Prefix> out;
    std::string value = GetProfileString(path_, kHosts6Section, name, "", kAlias6ValueSize);
    size_t at = 0;
    while (at < value.size()) {
        size_t end = value.find(' ', at);
        if (end == std::string::npos)
            end = value.size();
        // Two blanks in a row yield an empty item, which BracketedPrefix rejects like any other
        // malformed one.
        if (auto p = BracketedPrefix(std::string_view(value).substr(at, end - at)))
            out.push_back(*p);
        at = end + 1;
    }
    return out;
}

uint32_t HostsFile::LookupHost(std::string_view name, char (&mask_text)[3]) const {
    mask_text[0] = '\0';
    std::string value = GetProfileString(path_, kHostsSection, name, "", kAliasValueSize);
    // A missing file, section or key all read as the empty default. There is one retry, so an
    // unknown name costs a rewrite of the file and then fails.
    if (value.empty()) {
        LogError("DriverInterface: host file not found");
        if (!Generate())
            return kInaddrNone;
        value = GetProfileString(path_, kHostsSection, name, "", kAliasValueSize);
        if (value.empty()) {
            LogError("DriverInterface: host file not found");
            ReportError("DriverInterface: Invalid hostname : %.*s", static_cast<int>(name.size()),
                        name.data());
            return kInaddrNone;
        }
    }
    size_t slash = value.find('/');
    if (slash != std::string::npos) {
        std::string mask = value.substr(slash + 1, 2);
        std::memcpy(mask_text, mask.c_str(), mask.size() + 1);
        value.resize(slash);
    }
    return InetAddr(value);
}

}  // namespace cv
