// The screenshot tool's registry: every window and state of the program has
// one named screen. A window family adds its screens in a file of its own in
// this folder with one CV_SCREEN per screen; the tool (cv_screens OUTDIR
// [NAME...]) writes OUTDIR/NAME.png for each, offscreen.
#pragma once

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/driver_interface/driver_interface.h"
#include "options/program_profile.h"
#include "tests/support/recording_device.h"

class QWidget;

namespace cv::screens {

// What a screen gets: a temporary install folder with the shipped
// filters.dat, a lock folder, a settings store of its own and a driver
// session on a recording device (no daemon needed).
class ScreenContext {
  public:
    ScreenContext();
    ~ScreenContext();
    ScreenContext(const ScreenContext&) = delete;
    ScreenContext& operator=(const ScreenContext&) = delete;

    const std::string& install_folder() const { return install_; }
    const std::string& session_dir() const { return session_dir_; }
    ProgramProfile& profile() { return profile_; }
    RecordingConnector& connector() { return connector_; }
    DriverInterface& session() { return *session_; }

  private:
    std::string root_;
    std::string install_;
    std::string session_dir_;
    ProgramProfile profile_;
    RecordingConnector connector_;
    std::optional<DriverInterface> session_;
};

// The window as the screen shows it: the desktop colour outside its region.
QImage Shot(QWidget& window);

using ScreenFn = std::function<QImage(ScreenContext&)>;

struct Screen {
    std::string name;
    ScreenFn make;
};

// Every registered screen, in registration order within a file.
std::vector<Screen>& Screens();

struct ScreenRegistrar {
    ScreenRegistrar(const char* name, ScreenFn make) {
        Screens().push_back({name, std::move(make)});
    }
};

#define CV_SCREEN_CONCAT2(a, b) a##b
#define CV_SCREEN_CONCAT(a, b) CV_SCREEN_CONCAT2(a, b)
// CV_SCREEN("name", [](ScreenContext& c) { ...; return Shot(window); });
#define CV_SCREEN(name, ...)                                                            \
    static const ::cv::screens::ScreenRegistrar CV_SCREEN_CONCAT(cv_screen_, __LINE__)( \
        name, __VA_ARGS__)

}  // namespace cv::screens
