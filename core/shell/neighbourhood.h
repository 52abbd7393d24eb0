// The network-neighbourhood policy: the fixed rule blocks of [localnet] and
// the setting "network" of "Network". Without Qt.
#pragma once

#include <string>
#include <vector>

#include "options/program_profile.h"

namespace cv::shell {

inline constexpr const char* kLocalnetSection = "localnet";

// The block of lines for allow (true) or deny (false), exactly as written.
const std::vector<std::string>& LocalnetBlock(bool allow);

// The stored choice: 1 allow (also when missing), 0 deny.
int ReadNeighbourhood(const ProgramProfile& profile);

// Under the filters lock (a lock that cannot be opened is skipped): replaces
// [localnet] by the block and, only when that succeeded, stores the choice.
// false (logged by the section replacement) when the file cannot be
// rewritten; the old section and setting then stay.
bool ApplyNeighbourhood(const std::string& filters_path, bool allow, const ProgramProfile& profile,
                        const std::string& lock_dir = {});

}  // namespace cv::shell
