/*
 * Reads the unattended answer from the settings file, lowercases it and compares it with the names
 * UnattendedAnswerName gives, so reading and printing share one spelling.
 */
#include "core/driver_interface/server_settings.h"

#include <algorithm>

#include "platform/object_dirs.h"
#include "platform/profile_file.h"

namespace cv {

namespace {

std::string Lowered(const std::string& install_dir, const char* section, const char* key) {
    std::string value =
        GetProfileString(JoinPath(install_dir, kServerSettingsName), section, key, "", 64);
    // tolower is undefined for negative values, hence the unsigned char parameter: a byte above
    // 127 would be negative as a signed char.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

}  // namespace

std::optional<UnattendedAnswer> ReadUnattendedAnswer(const std::string& install_dir,
                                                     std::string* bad_value) {
    std::string value = Lowered(install_dir, "session", "unattended");
    for (auto a :
         {UnattendedAnswer::kDeny, UnattendedAnswer::kAllow, UnattendedAnswer::kAllowAndLog}) {
        if (value == UnattendedAnswerName(a))
            return a;
    }
    // A missing key reads as the empty default and denies.
    if (value.empty())
        return UnattendedAnswer::kDeny;
    // The caller gets the lowercased text: "Maybe" comes back as "maybe".
    if (bad_value)
        *bad_value = value;
    return std::nullopt;
}

const char* UnattendedAnswerName(UnattendedAnswer answer) {
    switch (answer) {
        case UnattendedAnswer::kDeny:
            return "deny";
        case UnattendedAnswer::kAllow:
            return "allow";
        case UnattendedAnswer::kAllowAndLog:
            return "allow-and-log";
    }
    return "deny";
}

}  // namespace cv
