// The install folder of the rule fuzzers: a fuzz folder with a hosts.dat
// for a fixed local address (kFuzzLocalAddress) and two IPv6 networks;
// messages go to no log file.
#pragma once

#include <stdlib.h>

#include <string>

#include "core/driver_interface/hosts_file.h"
#include "fuzz/support/fuzz_dir.h"
#include "platform/log_service.h"

namespace cv::fuzz {

inline constexpr const char* kFuzzLocalAddress = "192.168.1.5";

class RulesFuzzEnv {
  public:
    RulesFuzzEnv()
        : hosts_(
              dir_.path(), [] { return std::string(kFuzzLocalAddress); },
              [] {
                  LocalNetwork6 global, link;
                  global.address = *Inet6Addr("2001:db8:1::5");
                  global.prefix = 64;
                  link.address = *Inet6Addr("fe80::5");
                  link.prefix = 64;
                  return std::vector<LocalNetwork6>{global, link};
              }) {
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
