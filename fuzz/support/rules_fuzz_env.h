// The install folder of the rule fuzzers: a temporary folder (on /dev/shm
// when it exists, so regenerating hosts.dat costs no disk flush) with a
// hosts.dat for a fixed local address; messages go to no log file.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/driver_interface/hosts_file.h"
#include "platform/log_service.h"

namespace cv::fuzz {

class RulesFuzzEnv {
  public:
    RulesFuzzEnv() : dir_(MakeDir()), hosts_(dir_, [] { return std::string("192.168.1.5"); }) {
        SetLogServiceLibraryForTest("libCv_Utils_not_installed.so");
        if (dir_.empty() || !hosts_.Generate())
            abort();
    }
    ~RulesFuzzEnv() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const HostsFile& hosts() const { return hosts_; }

  private:
    static std::string MakeDir() {
        std::string base = std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/cvfuzz.XXXXXX";
        return mkdtemp(tmpl.data()) ? tmpl : std::string();
    }

    std::string dir_;
    HostsFile hosts_;
};

}  // namespace cv::fuzz
