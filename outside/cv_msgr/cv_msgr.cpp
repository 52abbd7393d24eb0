// Cv_msgr, the alert messenger: while the "alert" setting is 1, each new
// High or Medium alert of the install folder's log/security.log becomes a
// desktop notification. One instance per session; it ends on the registered
// message CV_DESTROY_NOTIFY, a datagram to its socket in the session object
// directory's windows/ folder.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/command_line.h"
#include "options/program_profile.h"
#include "outside/cv_msgr/alert_feed.h"
#include "outside/cv_msgr/notifier.h"
#include "platform/install_dir.h"
#include "platform/lock_file.h"
#include "platform/object_dirs.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kInstanceName = "cv_msgr_instance";
constexpr const char* kSocketName = "Cv_msgr";
constexpr const char* kDestroyNotify = "CV_DESTROY_NOTIFY";
// Looks at the log also without a file event (a log folder made later).
constexpr int kLookMs = 1000;
// Alerts closer together than this are told as one notification.
constexpr int kBurstMs = 2000;

// The socket the registered messages come to; it replaces a stale one (the
// instance guard is held).
cv::UniqueFd OpenWindowSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    cv::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::unlink(path.c_str());
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

bool DestroyNotified(int fd) {
    bool destroy = false;
    char data[64];
    for (ssize_t n; (n = ::recv(fd, data, sizeof data, 0)) >= 0;) {
        if (static_cast<size_t>(n) == std::strlen(kDestroyNotify) &&
            std::memcmp(data, kDestroyNotify, static_cast<size_t>(n)) == 0)
            destroy = true;
    }
    return destroy;
}

}  // namespace

constexpr const char* kUsage =
    "usage: Cv_msgr\n"
    "       Cv_msgr --help | --version\n"
    "\n"
    "The alert messenger of corvane's intrusion protection: while the alert setting\n"
    "is on, each new High or Medium alert of the install folder's log/security.log\n"
    "becomes a desktop notification. corvane starts and ends it; one runs per\n"
    "session. Not a command for users.\n"
    "\n"
    "Exit status: 0 when it is ended, or when the session has its messenger\n"
    "already; 1 when it cannot set up its socket or lock.\n";

int main(int argc, char** argv) {
    if (argc > 1) {
        if (auto code = cv::AnswerStandardOption(argv[1], "Cv_msgr", kUsage))
            return *code;
    }
    QCoreApplication app(argc, argv);
    const std::string session = cv::SessionObjectDir();
    const std::string windows = cv::JoinPath(session, "windows");
    cv::InstanceGuard guard;
    if (!cv::EnsureDirectory(windows)) {
        std::fprintf(stderr, "Cv_msgr: cannot make %s\n", windows.c_str());
        return 1;
    }
    switch (cv::InstanceGuard::Acquire(kInstanceName, guard, session)) {
        case cv::InstanceGuard::Result::kAcquired:
            break;
        case cv::InstanceGuard::Result::kAlreadyExists:
            return 0;  // this session has its messenger
        case cv::InstanceGuard::Result::kFailed:
            std::fprintf(stderr, "Cv_msgr: cannot take the instance lock in %s\n", session.c_str());
            return 1;
    }
    // The feed takes the log's end before the socket tells that the
    // messenger runs: every alert written once it is there is new.
    const std::string log_dir = cv::CurrentInstallDir() + "/log";
    cv::msgr::AlertFeed feed(log_dir + "/security.log");
    const std::string socket_path = cv::JoinPath(windows, kSocketName);
    cv::UniqueFd window_socket = OpenWindowSocket(socket_path);
    if (!window_socket) {
        std::fprintf(stderr, "Cv_msgr: cannot listen on %s\n", socket_path.c_str());
        return 1;
    }
    cv::msgr::Notifier notifier;
    const cv::ProgramProfile profile = cv::ProgramProfile::CurrentUser();
    // A burst: the alerts since the first one shown, until kBurstMs pass
    // without another. Its first alert is shown at once; the later ones
    // wait for the end of the pause and renew that notification, counted.
    std::vector<cv::msgr::Alert> burst;
    bool burst_grew = false;
    QTimer pause;
    pause.setSingleShot(true);
    pause.setInterval(kBurstMs);
    auto renew = [&] {
        if (burst_grew)
            notifier.Show(burst, true);
        burst_grew = false;
    };
    QObject::connect(&pause, &QTimer::timeout, &app, [&] {
        if (!burst_grew) {
            burst.clear();
            return;
        }
        renew();
        pause.start();
    });
    auto look = [&] {
        std::vector<cv::msgr::Alert> alerts = feed.TakeNew();
        // The setting is read as alerts come: the dialog may change it any time.
        if (alerts.empty() || profile.Read(cv::Setting::kAlert) != 1)
            return;
        const bool first = burst.empty();
        burst.insert(burst.end(), alerts.begin(), alerts.end());
        if (first) {
            notifier.Show(burst, false);
            pause.start();
        } else {
            burst_grew = true;
        }
    };

    QSocketNotifier destroy_notifier(window_socket.get(), QSocketNotifier::Read);
    QObject::connect(&destroy_notifier, &QSocketNotifier::activated, &app, [&] {
        if (!DestroyNotified(window_socket.get()))
            return;
        // Alerts written up to the end are still told.
        look();
        renew();
        notifier.WhenAnswered([] { QCoreApplication::quit(); });
    });

    cv::UniqueFd changes(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::unique_ptr<QSocketNotifier> change_notifier;
    if (changes && ::inotify_add_watch(changes.get(), log_dir.c_str(),
                                       IN_MODIFY | IN_CREATE | IN_MOVED_TO) >= 0) {
        change_notifier = std::make_unique<QSocketNotifier>(changes.get(), QSocketNotifier::Read);
        QObject::connect(change_notifier.get(), &QSocketNotifier::activated, &app, [&] {
            char events[4096];
            while (::read(changes.get(), events, sizeof events) > 0) {
            }
            look();
        });
    }
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, look);
    timer.start(kLookMs);

    int code = app.exec();
    ::unlink(socket_path.c_str());
    return code;
}
