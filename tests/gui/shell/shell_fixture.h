// The main window on a recording device: an install folder with filters.dat,
// a session folder with the lock files, a settings store of its own, message
// boxes taken instead of shown, and companion windows the test hands in.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/shell_ids.h"
#include "gui/shell/corvane_dlg.h"
#include "gui/shell/message_box.h"
#include "tests/core/driver_interface/session_fixture.h"
#include "tests/support/qt_app.h"

namespace cv::test {

class ShellFixture : public SessionFixture {
  public:
    ShellFixture() : profile_(RegistryStore(kCurrentUserRoot, registry_.File("Corvane.reg"))) {
        WriteFilters(ReadShippedFilters());
        // A working logging service, writing beside its copy: a missing one
        // would post error report 50 at every message.
        std::string lib = service_.File("libCv_Utils.so");
        std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so", lib);
        SetLogServiceLibraryForTest(lib);
        shell::SetMessageBoxHandler(
            [this](QWidget*, const std::string& text) { boxes_.push_back(text); });
    }
    ~ShellFixture() {
        window_.reset();
        shell::SetMessageBoxHandler({});
    }

    // The stored switches (1: on).
    void SetSwitches(int firewall, int intrusion, int popup) {
        profile_.Write(Setting::kFirewall, firewall);
        profile_.Write(Setting::kIntrusion, intrusion);
        profile_.Write(Setting::kPopup, popup);
    }

    shell::CCorvaneDlg& Start(shell::CompanionWindows windows = {}) {
        session_.emplace(connector, Options());
        shell::MainWindowServices services;
        services.session = &*session_;
        services.profile = profile_;
        services.windows = std::move(windows);
        services.install_folder = install().path();
        services.session_dir = SessionFixture::session().path();
        services.open_help = [this](const std::string& path) {
            help_opened_.push_back(path);
            return help_opens_;
        };
        services.tell = [this](const std::string& text) { told_.push_back(text); };
        window_ = std::make_unique<shell::CCorvaneDlg>(std::move(services));
        window_->Initialise();
        Pump();
        return *window_;
    }

    // The window goes (as at the program's end).
    void EndWindow() { window_.reset(); }
    // Runs what the window posted to itself.
    static void Pump() { QCoreApplication::processEvents(); }

    QAbstractButton* Button(int id) const {
        return window_->findChild<QAbstractButton*>(QString::number(id));
    }
    std::string Text(int id) const {
        if (auto* b = Button(id))
            return b->text().toStdString();
        return window_->findChild<QLabel*>(QString::number(id))->text().toStdString();
    }
    std::string Status() const { return Text(shell::kIdStatusText); }
    void Click(int id) {
        Button(id)->click();
        Pump();
    }
    int Flag() const { return profile_.Read(Setting::kChilds); }

    std::vector<std::string> TakeBoxes() { return std::exchange(boxes_, {}); }
    shell::CCorvaneDlg& window() { return *window_; }
    DriverInterface& session() { return *session_; }
    const ProgramProfile& profile() const { return profile_; }
    // The folder of the settings hive (CV_REGISTRY_DIR for windows that use
    // the current user's store).
    const std::string& registry_dir() const { return registry_.path(); }
    const std::vector<std::string>& help_opened() const { return help_opened_; }
    void set_help_opens(bool opens) { help_opens_ = opens; }
    const std::vector<std::string>& told() const { return told_; }

  private:
    TempDir registry_;
    TempDir service_;
    ProgramProfile profile_;
    std::optional<DriverInterface> session_;
    std::unique_ptr<shell::CCorvaneDlg> window_;
    std::vector<std::string> boxes_;
    std::vector<std::string> help_opened_;
    bool help_opens_ = true;
    std::vector<std::string> told_;
};

}  // namespace cv::test
