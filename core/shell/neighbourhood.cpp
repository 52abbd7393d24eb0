/*
 * Switches the local network between two fixed rule blocks by rewriting one section of the filters
 * file, then records the choice in the profile. The file comes first, so the stored setting
 * doesn't name a policy whose rules were never written.
 */
#include "core/shell/neighbourhood.h"

#include "common/object_names.h"
#include "core/driver_interface/section_replacement.h"
#include "platform/lock_file.h"

namespace cv::shell {

const std::vector<std::string>& LocalnetBlock(bool allow) {
    static const std::vector<std::string> kAllow = {
        "ALLOW TCP *   FROM SELF TO LOCALNET",
        "ALLOW UDP *   FROM SELF:137-139 TO LOCALNET:137-139 NOLOG",
        "ALLOW UDP *   FROM SELF TO LOCALNET NOLOG",
        "ALLOW IP  *   FROM SELF TO LOCALNET",
        "ALLOW UDP OUT FROM SELF TO 255.255.255.255 NOLOG",
    };
    // Differs from kAllow in direction: the same traffic is allowed OUT only, and a last line
    // denies whatever comes IN from LOCALNET. The broadcast line is the same in both.
    static const std::vector<std::string> kDeny = {
        "ALLOW TCP OUT FROM SELF TO LOCALNET",
        "ALLOW UDP OUT FROM SELF:137-139 TO LOCALNET:137-139 NOLOG",
        "ALLOW UDP OUT FROM SELF TO LOCALNET NOLOG",
        "ALLOW IP  OUT FROM SELF TO LOCALNET",
        "ALLOW UDP OUT FROM SELF TO 255.255.255.255 NOLOG",
        "DENY  *   IN  FROM LOCALNET TO SELF NOLOG",
    };
    return allow ? kAllow : kDeny;
}

int ReadNeighbourhood(const ProgramProfile& profile) {
    return profile.Read(Setting::kNetwork) != 0 ? 1 : 0;
}

bool ApplyNeighbourhood(const std::string& filters_path, bool allow, const ProgramProfile& profile,
                        const std::string& lock_dir) {
    // Held until the function returns, so it spans both the section and the setting.
    auto lock = LockFile::Take(kFiltersLockName, lock_dir);
    if (!ReplaceSection(filters_path, kLocalnetSection, LocalnetBlock(allow)))
        return false;
    profile.Write(Setting::kNetwork, allow ? 1 : 0);
    return true;
}

}  // namespace cv::shell
