#include "gui/shell/program.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/driver_interface.h"
#include "core/shell/companion_windows.h"
#include "core/shell/program_startup.h"
#include "core/shell/shell_ids.h"
#include "gui/shell/connection_prompt.h"
#include "gui/shell/corvane_dlg.h"
#include "gui/shell/message_box.h"
#include "platform/install_dir.h"
#include "platform/unique_fd.h"

namespace cv::shell {

namespace {

// SIGTERM and SIGINT as a descriptor the event loop watches. Blocked before
// any thread starts, so every later thread inherits the mask.
UniqueFd TakeEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

}  // namespace

int RunProgram(int argc, char** argv, ProgramOptions options) {
    std::string install_folder =
        options.install_folder.empty() ? CurrentInstallDir() : options.install_folder;
    UniqueFd end_signals = TakeEndSignals();

    StartupOptions startup_options;
    startup_options.install_folder = install_folder;
    ProgramStartup startup(std::move(startup_options));
    switch (startup.Start()) {
        case ProgramStartup::Outcome::kStarted:
            break;
        case ProgramStartup::Outcome::kAlreadyRunning:
            return 0;  // the running instance is left alone, silently
        case ProgramStartup::Outcome::kUnsafeSessionDir:
            std::fprintf(stderr, "corvane: refusing the session folder: %s\n",
                         startup.unsafe_reason().c_str());
            return 1;
        case ProgramStartup::Outcome::kGuardFailed:
            std::fprintf(stderr, "corvane: cannot take the single-instance guard\n");
            return 1;
        case ProgramStartup::Outcome::kLockFailed:
            std::fprintf(stderr, "corvane: cannot create the lock %s\n", startup.failed_lock());
            return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppName);
    QApplication::setOrganizationName("Velmora");
    // The program lives in the tray: a hidden main window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Outlives the session: a prompt still open when it closes ends as Deny.
    CWindowPrompt prompt;
    DeviceConnector connector;
    DriverInterfaceOptions session_options;
    session_options.prompt = &prompt;
    // A close waits for an open prompt, whose window needs the event loop.
    session_options.pump = [] { QCoreApplication::processEvents(); };
    session_options.install_folder = install_folder;
    session_options.session_dir = startup.session_dir();
    session_options.set_child_window_flag = startup.ChildWindowFlagWriter();
    DriverInterface session(connector, std::move(session_options));

    MainWindowServices services;
    services.session = &session;
    services.profile = startup.profile();
    services.windows = InstalledCompanionWindows({install_folder});
    services.install_folder = install_folder;
    services.session_dir = startup.session_dir();
    CCorvaneDlg dialog(std::move(services));
    QObject::connect(&dialog, &CCorvaneDlg::ended, &app, [] { QCoreApplication::exit(0); });

    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (end_signals) {
        signal_notifier =
            std::make_unique<QSocketNotifier>(end_signals.get(), QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &dialog, [&] {
            signalfd_siginfo info;
            while (::read(end_signals.get(), &info, sizeof info) == sizeof info) {
            }
            dialog.ExitPath();
        });
    }

    dialog.Initialise();
    if (!dialog.ended_already())
        QApplication::exec();
    // The report's text does not say why the daemon could not be used: this does.
    std::string why = connector.ControlOpenFailure();
    if (!why.empty())
        ShowMessageBox(nullptr, "Corvane: " + why);
    // The session is closed by the Exit path; the lock files go with startup.
    return 0;
}

}  // namespace cv::shell
