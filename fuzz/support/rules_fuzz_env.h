// The install folder of the rule fuzzers: a fuzz folder with a hosts.dat
// for a fixed local address (kFuzzLocalAddress) and two IPv6 networks;
// messages go to no log file.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "core/driver_interface/hosts_file.h"
#include "fuzz/support/fuzz_dir.h"
#include "platform/log_service.h"

namespace cv::fuzz {

inline constexpr const char* kFuzzLocalAddress = "192.168.1.5";

inline std::vector<LocalNetwork6> FuzzNetworks6() {
    LocalNetwork6 global, link;
    global.address = *Inet6Addr("2001:db8:1::5");
    global.prefix = 64;
    link.address = *Inet6Addr("fe80::5");
    link.prefix = 64;
    return {global, link};
}

// The content the env's hosts.dat is generated with.
inline std::string FuzzHostsContent() {
    return HostsFileContent(kFuzzLocalAddress) + Hosts6Content(FuzzNetworks6());
}

class RulesFuzzEnv {
  public:
    RulesFuzzEnv()
        : hosts_(
              dir_.path(), [] { return std::string(kFuzzLocalAddress); }, FuzzNetworks6) {
        SetLogServiceLibraryForTest("libCv_Utils_not_installed.so");
        if (!hosts_.Generate())
            abort();
    }

    const HostsFile& hosts() const { return hosts_; }

  private:
    FuzzDir dir_;
    HostsFile hosts_;
};

}  // namespace cv::fuzz
