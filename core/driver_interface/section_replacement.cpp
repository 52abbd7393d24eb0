/*
 * Rewrites whole sections of a profile file and, on top of that, flips the default answer in the
 * first line of the main section. SwapDefaultAnswer takes the lock before it reads and keeps it
 * until after ReplaceSection has written, so the lines written back are the ones read.
 */
#include "core/driver_interface/section_replacement.h"

#include <cstdint>
#include <limits>

#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/profile_file.h"

namespace cv {

bool ReplaceSection(const std::string& path, std::string_view section,
                    const std::vector<std::string>& lines) {
    if (WriteProfileSection(path, section, lines))
        return true;
    LogError("Corvane: RemoveSection: rules file not opened.\n");
    return false;
}

bool SwapDefaultAnswer(const std::string& filters_path, bool allow,
                       const std::string& session_dir) {
    auto lock = LockFile::Take(kFiltersLockName, session_dir);
    // Every line of the section, not only those that fit the reader's buffer,
    // so the rewrite never drops any.
    std::vector<std::string> lines =
        GetProfileSection(filters_path, kMainSection, std::numeric_limits<size_t>::max());
    if (lines.empty())
        return false;
    std::string& first = lines.front();
    // Both words are eight characters, " denyall" with its leading space, so the swap never shifts
    // the rest of the line. A first line without the word goes back unchanged.
    const std::string from = allow ? " denyall" : "allowall";
    const std::string to = allow ? "allowall" : " denyall";
    if (size_t at = first.find(from); at != std::string::npos)
        first.replace(at, from.size(), to);
    return ReplaceSection(filters_path, kMainSection, lines);
}

}  // namespace cv
