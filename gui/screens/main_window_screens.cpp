// The main window in each category and switch state, its tray menu, the
// caption strip's menu and the About box.
#include <QMenu>
#include <QPainter>

#include "core/shell/shell_ids.h"
#include "gui/screens/screen_registry.h"
#include "gui/shell/about_dlg.h"
#include "gui/shell/corvane_dlg.h"
#include "platform/atomic_file.h"

namespace cv::screens {
namespace {

using namespace cv::shell;

// Writes the three switches before the window is built, so it starts from known settings. The
// window holds a pointer to the context's session, so the context must outlive it.
std::unique_ptr<CCorvaneDlg> MainWindow(ScreenContext& c, bool firewall) {
    c.profile().Write(Setting::kFirewall, firewall ? 1 : 0);
    c.profile().Write(Setting::kIntrusion, 0);
    c.profile().Write(Setting::kPopup, 0);
    MainWindowServices services;
    services.session = &c.session();
    services.profile = c.profile();
    services.install_folder = c.install_folder();
    // Swallows whatever the window reports through this callback, so nothing is shown or waited
    // for here.
    services.tell = [](const std::string&) {};
    auto window = std::make_unique<CCorvaneDlg>(std::move(services));
    window->Initialise();
    window->OnCommand(kCmdShow);
    return window;
}

// Starts with the firewall switched on, then selects the category as a command to the visible
// window.
QImage Category(ScreenContext& c, int command) {
    auto window = MainWindow(c, true);
    window->OnCommand(command);
    return Shot(*window);
}

// popup() returns at once, unlike exec(), so the menu can be grabbed and hidden without a user.
QImage MenuShot(QMenu& menu) {
    menu.popup(QPoint(0, 0));
    QImage image = menu.grab().toImage();
    menu.hide();
    return image;
}

CV_SCREEN("main-firewall", [](ScreenContext& c) { return Category(c, kIdFirewallCategory); });
CV_SCREEN("main-firewall-off", [](ScreenContext& c) {
    auto window = MainWindow(c, false);
    return Shot(*window);
});
CV_SCREEN("main-firewall-off-bad-user", [](ScreenContext& c) {
    // filters.dat names a user this machine does not have: the status says why it is off.
    WriteFileAtomically(c.install_folder() + "/filters.dat",
                        "[_main_]\ndefault=allowall\n[_users_]\n*=*\nnosuchuser=allowall\n"
                        "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    auto window = MainWindow(c, true);
    return Shot(*window);
});
CV_SCREEN("main-intrusion", [](ScreenContext& c) { return Category(c, kIdIntrusionCategory); });
CV_SCREEN("main-popup", [](ScreenContext& c) { return Category(c, kIdPopupCategory); });
CV_SCREEN("main-program", [](ScreenContext& c) { return Category(c, kIdProgramCategory); });
CV_SCREEN("main-stop-all", [](ScreenContext& c) {
    auto window = MainWindow(c, true);
    window->OnCommand(kIdStopAll);
    return Shot(*window);
});
CV_SCREEN("main-caption-menu", [](ScreenContext& c) {
    auto window = MainWindow(c, true);
    // The window stays in a local variable so that it is alive while its menu is drawn.
    return MenuShot(*window->caption_menu());
});
CV_SCREEN("tray-menu", [](ScreenContext& c) {
    auto window = MainWindow(c, true);
    window->OnCommand(kCmdRunInTray);
    return MenuShot(*window->tray().menu());
});
CV_SCREEN("about", [](ScreenContext&) {
    CAboutDlg about;
    return Shot(about);
});

}  // namespace
}  // namespace cv::screens
