// The alert settings of intrusion protection (section "Intrusion": "level"
// 1..3, "alert" 0/1) as the alert settings dialog edits them: the values read
// at opening, the current ones, the level's description, and Apply, which
// stores and logs only a real change.
#pragma once

#include "options/program_profile.h"

namespace cv::shell {

class AlertSettings {
  public:
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 3;

    // Reads "level" (default 2) and "alert" (default 1).
    explicit AlertSettings(ProgramProfile profile);

    int level() const { return level_; }
    bool alerts_on() const { return alert_ != 0; }
    void SetLevel(int level) { level_ = level; }
    void SetAlertsOn(bool on) { alert_ = on ? 1 : 0; }

    // The description for the current values.
    const char* Description() const;
    static const char* LevelDescription(int level);

    // Both values as they were read: Apply would change nothing.
    bool Unchanged() const { return level_ == initial_level_ && alert_ == initial_alert_; }
    // Writes both values and logs the change; false (nothing written) when
    // they are unchanged.
    bool Apply();

  private:
    ProgramProfile profile_;
    int initial_level_;
    int initial_alert_;
    int level_;
    int alert_;
};

}  // namespace cv::shell
