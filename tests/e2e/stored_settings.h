// A setting of the main program stored in a firewall's settings hive, read
// by the corvane the test starts (tests that use it link cv_settings).
#pragma once

#include "options/program_profile.h"
#include "tests/e2e/firewall_fixture.h"

namespace cv::test {

inline bool StoreSetting(const Firewall& fw, Setting setting, int value) {
    return ProgramProfile(
               RegistryStore(kCurrentUserRoot, fw.Dir("reg") + "/" + kCurrentUserHiveFile))
        .Write(setting, value);
}

}  // namespace cv::test
