// The options window on each of its four pages.
#include "gui/screens/screen_registry.h"
#include "options/cv_main_app.h"

namespace cv::screens {
namespace {

QImage Page(ScreenContext& c, int page) {
    // The window reads the screen's own settings.
    qputenv("CV_REGISTRY_DIR", (c.install_folder() + "/..").c_str());
    // Both settings are written before the window is constructed, so it cannot start from older
    // values.
    c.profile().Write(Setting::kFirewall, 1);
    c.profile().Write(Setting::kPopup, 0);
    CMainApp w;
    w.SetInstallFolder(c.install_folder());
    // A fixed device list keeps the picture independent of the adapters of the machine that runs
    // the tool.
    w.SetDeviceSource([] {
        return std::optional<std::vector<std::string>>(
            {"eth0 (192.168.1.5)", "wlan0 (10.0.0.23)", "lo (127.0.0.1)"});
    });
    w.show();
    // The page is switched once the window is visible, so the shot shows the requested page and
    // not the one it opened on.
    w.ActivatePage(page);
    return Shot(w);
}

CV_SCREEN("options-general", [](ScreenContext& c) { return Page(c, CMainApp::kGeneral); });
CV_SCREEN("options-security", [](ScreenContext& c) { return Page(c, CMainApp::kSecurity); });
CV_SCREEN("options-network", [](ScreenContext& c) { return Page(c, CMainApp::kNetwork); });
CV_SCREEN("options-updates", [](ScreenContext& c) { return Page(c, CMainApp::kUpdates); });

}  // namespace
}  // namespace cv::screens
