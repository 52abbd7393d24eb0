/*
 * Gives a screen its own temporary world, turns its window into an image and holds the list of
 * registered screens. The context builds folders, settings and lock files first and the driver
 * session last, then takes them down in the reverse direction.
 */
#include "gui/screens/screen_registry.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QPainter>
#include <QWidget>
#include <filesystem>

#include "common/object_names.h"
#include "platform/lock_file.h"

namespace cv::screens {

namespace {

// mkdtemp writes the unique name into the array, so the pattern cannot be a string literal.
std::string MakeRoot() {
    char pattern[] = "/tmp/cv_screens.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

}  // namespace

ScreenContext::ScreenContext()
    : root_(MakeRoot()),
      install_(root_ + "/install"),
      session_dir_(root_ + "/session"),
      profile_(RegistryStore(kCurrentUserRoot, root_ + "/Corvane.reg")) {
    namespace fs = std::filesystem;
    fs::create_directories(install_ + "/log");
    fs::create_directories(session_dir_);
    // A failed copy is ignored, so a context can also start without filters.dat.
    std::error_code ignored;
    fs::copy_file(std::string(CV_SCREENS_SOURCE_DIR) + "/dist/filters.dat",
                  install_ + "/filters.dat", ignored);
    for (const char* name :
         {kFiltersLockName, kPopupsLockName, kSecurityLockName, kTrafficLockName})
        LockFile::Create(name, session_dir_);
    DriverInterfaceOptions options;
    options.install_folder = install_;
    options.session_dir = session_dir_;
    options.local_address = [] { return std::string("192.168.1.5"); };
    options.route_address = [](uint32_t) { return 0x0501A8C0u; };
    session_.emplace(connector_, std::move(options));
}

ScreenContext::~ScreenContext() {
    // Members are destroyed after this body, so the session is ended by hand before its folders
    // are deleted.
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

QImage Shot(QWidget& window) {
    window.show();
    QImage image(window.size(), QImage::Format_RGB32);
    image.fill(QColor(58, 62, 70));
    QPainter painter(&image);
    // An empty mask means the window has no shape of its own, so the whole rectangle is drawn.
    // Otherwise the desktop colour stays visible outside the mask.
    painter.setClipRegion(window.mask().isEmpty() ? QRegion(window.rect()) : window.mask());
    painter.drawPixmap(0, 0, window.grab());
    return image;
}

// The local static is created on first use, so registrars in other source files can add to it
// whatever order their static objects are initialised in.
std::vector<Screen>& Screens() {
    static std::vector<Screen> screens;
    return screens;
}

}  // namespace cv::screens
