#include "core/driver_interface/hosts_file.h"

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

HostsFile::HostsFile(std::string install_dir, LocalAddressFn local_address)
    : path_(JoinPath(install_dir, kHostsFileName)), local_address_(std::move(local_address)) {}

bool HostsFile::Generate() const {
    std::string local = local_address_ ? local_address_() : LocalAddress();
    return WriteFileAtomically(path_, HostsFileContent(local));
}

uint32_t HostsFile::LookupHost(std::string_view name, char (&mask_text)[3]) const {
    mask_text[0] = '\0';
    std::string value = GetProfileString(path_, kHostsSection, name, "", kAliasValueSize);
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
