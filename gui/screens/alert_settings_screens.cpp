// The alert settings dialog at each level and with alerts off.
#include "gui/screens/screen_registry.h"
#include "gui/shell/alert_settings_dlg.h"

namespace cv::screens {
namespace {

// Stores both settings before building the dialog, which receives the profile in its constructor.
QImage AlertSettingsAt(ScreenContext& c, int level, int alert) {
    c.profile().Write(Setting::kLevel, level);
    c.profile().Write(Setting::kAlert, alert);
    shell::CAlertSettingsDlg w(c.profile());
    w.show();
    return Shot(w);
}

CV_SCREEN("alert-settings-minimal", [](ScreenContext& c) { return AlertSettingsAt(c, 1, 1); });
CV_SCREEN("alert-settings-medium", [](ScreenContext& c) { return AlertSettingsAt(c, 2, 1); });
CV_SCREEN("alert-settings-maximum", [](ScreenContext& c) { return AlertSettingsAt(c, 3, 1); });
// Level 2 again, so this shot differs from the medium one only by the alert switch.
CV_SCREEN("alert-settings-off", [](ScreenContext& c) { return AlertSettingsAt(c, 2, 0); });

}  // namespace
}  // namespace cv::screens
