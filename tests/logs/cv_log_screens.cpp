// Screenshots of the log viewer: cv_logs_screens OUTPUT_DIR writes
// logs_traffic.png, logs_security.png, logs_event.png, logs_loading.png and
// logs_period_menu.png, from sample logs in a temporary install folder.
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "logs/cv_log.h"
#include "logs/log_table_model.h"

namespace {

// A fixed day keeps the file names, the dates shown and the period the same on every run.
const cv::logs::LogDate kToday{2006, 1, 2};

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// window can read it at once.
void WriteFile(const QString& path, const std::string& text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// Writes one traffic file for each of three days, named by date because its lines hold only a
// time. The security and event logs are single files whose lines carry their own dates.
void WriteSamples(const QString& log) {
    const char* apps[] = {"/usr/lib/firefox/firefox", "/usr/bin/ssh", "System",
                          "/usr/sbin/ntpd", "/usr/bin/thunderbird", ""};
    const char* verdicts[] = {"ALLOW", "ALLOW", "DENY", "CLOSED"};
    for (int day = 0; day < 3; ++day) {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            char line[256];
            // Since 7 and 4 share no factor, the index walks through all four verdicts, and the
            // day shifts the start: day 0 begins 0, 3, 2, 1.
            int v = (i * 7 + day) % 4;
            std::snprintf(line, sizeof line, "%02d:%02d:%02d\t%s\t%s\t%s\t192.168.0.2:%d\t%d.%d.0.%d:%d\t%s\r\n",
                          8 + i * 7 / 60, (i * 7) % 60, (i * 29) % 60, verdicts[v],
                          i % 5 == 0 ? "UDP" : "TCP", v == 3 ? "*" : (i % 3 ? "OUT" : "IN"),
                          40000 + i * 17, 10 + day, i % 4, i + 1, i % 5 == 0 ? 53 : 443,
                          apps[i % 6]);
            text += line;
        }
        WriteFile(log + "/" + QString::fromStdString(kToday.DaysBefore(day).FileStem()) + ".log", text);
    }
    WriteFile(log + "/security.log",
              "06/01/01-09:14:03.117201 [**] Port scan detected [**] Attempted Recon [**] Priority 2 [**] TCP [**] 10.0.0.7:3312 [**] 192.168.0.2:139\r\n"
              "06/01/01-11:40:51.520093 [**] ICMP ping sweep [**] Misc activity [**] Priority 3 [**] ICMP [**] 10.0.0.9 [**] 192.168.0.2\r\n"
              "06/01/02-08:02:09.371552 [**] SMB share access [**] Policy violation [**] Priority 1 [**] TCP [**] 10.0.0.7:1042 [**] 192.168.0.2:445\r\n"
              "06/01/02-10:27:44.001233 [**] Telnet login attempt [**] Attempted User [**] Priority 1 [**] TCP [**] 172.16.4.20:5120 [**] 192.168.0.2:23\r\n");
    WriteFile(log + "/event.log",
              "2006/01/01\t08:00:12\tFirewall is enabled.\n"
              "2006/01/01\t08:00:13\tIntrusion Protection System is enabled.\n"
              "2006/01/01\t12:31:40\tOne filter rule is added to Firewall.\n"
              "2006/01/02\t09:10:05\tIndicators are opened.\n"
              "2006/01/02\t09:12:47\tNetwork Neighborhood settings are changed.\n");
}

// The folders and the date are set before show(), so they are in place when the load begins. The
// window is returned with its load still to be waited for.
std::unique_ptr<cv::CCv_Log> Open(const QString& install, const char* kind) {
    auto w = std::make_unique<cv::CCv_Log>(kind);
    w->SetInstallFolder(install.toStdString());
    w->SetLockFolder((install + "/no-locks").toStdString());
    w->SetToday([] { return kToday; });
    w->show();
    return w;
}

// Pending layout and paint events are handled first, so the picture shows the window's current
// state. The result is false if the file can't be written.
bool Save(QWidget& w, const QString& path) {
    QApplication::processEvents();
    return w.grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cv_logs_screens OUTPUT_DIR\n");
        return 2;
    }
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir install, registry;
    // Points the settings at an empty temporary folder before a window opens, so a period stored
    // by the user has no effect on the pictures.
    qputenv("CV_REGISTRY_DIR", registry.path().toUtf8());
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const QString log = install.path() + "/log";
    QDir().mkpath(log);
    WriteSamples(log);

    bool ok = true;
    for (const char* kind : {"traffic", "security", "event"}) {
        auto w = Open(install.path(), (std::string(kind) + ".log").c_str());
        QSignalSpy done(w.get(), &cv::CCv_Log::loadCompleted);
        // The earlier result stands last in the chain: after one failure the remaining kinds are
        // still loaded and saved, and the failure is still kept for the exit code.
        ok = done.wait(30000) && Save(*w, out + "/logs_" + kind + ".png") && ok;

        if (std::string(kind) == "traffic") {
            // The period menu, open under its button.
            std::unique_ptr<QMenu> menu = w->BuildMenu(cv::CCv_Log::kPeriodButtonId);
            QWidget* button = w->findChild<QWidget*>("1015");
            // popup() returns at once, where exec() would block here until the menu closed.
            menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
            QApplication::processEvents();
            // The menu is a window of its own and is not part of the grab, so its picture is
            // painted in below the button. The extra pixel is needed because bottomLeft() is still
            // the button's last row.
            QImage shot = w->grab().toImage();
            QPainter p(&shot);
            p.drawPixmap(button->geometry().bottomLeft() + QPoint(0, 1), menu->grab());
            p.end();
            menu->close();
            ok = shot.save(out + "/logs_period_menu.png") && ok;
        }
    }

    // A load in progress: a long traffic log, shot once rows show and the
    // bar has moved.
    std::string big;
    // At 83 bytes a line this makes a file of about 50 MB, long enough to be caught while it
    // loads.
    for (int i = 0; i < 600000; ++i)
        big += "23:59:59\tALLOW\tTCP\tOUT\t192.168.0.2:51000\t10.20.30.40:443\t/usr/lib/firefox/firefox\r\n";
    WriteFile(log + "/" + QString::fromStdString(kToday.DaysBefore(4).FileStem()) + ".log", big);
    auto w = Open(install.path(), "traffic.log");
    auto* bar = w->findChild<QProgressBar*>("1001");
    while (!w->LoadRunning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Stops once the bar is visible and past a fifth of its range. The loop also ends when the
    // load does, so a very fast load can't hang the program.
    while (w->LoadRunning() && !(bar->isVisible() && bar->value() > bar->maximum() / 5))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ok = Save(*w, out + "/logs_loading.png") && ok;
    return ok ? 0 : 1;
}
