// The settings of a machine run without a desktop: "corvane.conf" in the
// install folder, a profile file the administrator edits.
//
//   [session]
//   unattended=deny|allow|allow-and-log   what an unattended session answers
//   [logging]
//   system_log=on|off                     (outside/cv_utils/system_log.h)
#pragma once

#include <optional>
#include <string>

namespace cv {

inline constexpr const char* kServerSettingsName = "corvane.conf";

enum class UnattendedAnswer { kDeny, kAllow, kAllowAndLog };

// The [session] unattended= value; deny when missing. nullopt for a value
// that is none of the three (its text in bad_value).
std::optional<UnattendedAnswer> ReadUnattendedAnswer(const std::string& install_dir,
                                                     std::string* bad_value = nullptr);
const char* UnattendedAnswerName(UnattendedAnswer answer);

}  // namespace cv
