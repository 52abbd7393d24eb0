/*
 * Holds an editable copy of level and alert beside the values read at construction. The setters
 * change only the copy, and Apply compares the two pairs before writing to the profile.
 */
#include "core/shell/alert_settings.h"

#include "platform/log_service.h"

namespace cv::shell {

// Members are initialised in the order the class declares them: profile_ must stay first, since
// the reads use it, and the initial values must precede their copies.
AlertSettings::AlertSettings(ProgramProfile profile)
    : profile_(std::move(profile)),
      initial_level_(profile_.Read(Setting::kLevel)),
      initial_alert_(profile_.Read(Setting::kAlert)),
      level_(initial_level_),
      alert_(initial_alert_) {}

// SetLevel does not check its range, so a level outside 1 to 3 ends here with an empty text.
const char* AlertSettings::LevelDescription(int level) {
    switch (level) {
        case 3:
            return "Maximum alerts - Network scans, ICMP events and more... ";
        case 2:
            return "Medium alerts - Information leaks, System calls detection and more...";
        case 1:
            return "Minimal alerts - Trojan horses detection, Login attempts and more...";
        default:
            return "";
    }
}

const char* AlertSettings::Description() const {
    return alerts_on() ? LevelDescription(level_) : "Alerts are Disabled !";
}

bool AlertSettings::Apply() {
    if (Unchanged())
        return false;
    profile_.Write(Setting::kLevel, level_);
    profile_.Write(Setting::kAlert, alert_);
    LogEvent("Intrusion Protection System alert settings are changed.");
    return true;
}

}  // namespace cv::shell
