// The log viewer: its three views on sample logs, a load in progress and the
// period menu.
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <fstream>

#include "gui/screens/screen_registry.h"
#include "logs/cv_log.h"

namespace cv::screens {
namespace {

// A fixed today keeps the pictures the same on every run. The daily sample files are named from it
// and the viewer is told the same date, so the two must not drift apart.
const logs::LogDate kToday{2006, 1, 2};

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on. The folder must exist already; a failed open is not reported.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Writes three daily traffic logs of 40 lines, then the security and event logs. Every value comes
// from the line and day numbers, so the content repeats exactly. The empty last entry of apps
// gives lines that end in an empty program field.
void WriteSamples(const std::string& log) {
    const char* apps[] = {"/usr/lib/firefox/firefox", "/usr/bin/ssh",         "System",
                          "/usr/sbin/ntpd",           "/usr/bin/thunderbird", ""};
    const char* verdicts[] = {"ALLOW", "ALLOW", "DENY", "CLOSED"};
    for (int day = 0; day < 3; ++day) {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            char line[256];
            int v = (i * 7 + day) % 4;
            std::snprintf(line, sizeof line,
                          "%02d:%02d:%02d\t%s\t%s\t%s\t192.168.0.2:%d\t%d.%d.0.%d:%d\t%s\r\n",
                          8 + i * 7 / 60, (i * 7) % 60, (i * 29) % 60, verdicts[v],
                          i % 5 == 0 ? "UDP" : "TCP", v == 3 ? "*" : (i % 3 ? "OUT" : "IN"),
                          40000 + i * 17, 10 + day, i % 4, i + 1, i % 5 == 0 ? 53 : 443,
                          apps[i % 6]);
            text += line;
        }
        WriteFile(log + "/" + kToday.DaysBefore(day).FileStem() + ".log", text);
    }
    // The ICMP entries have addresses without ports, so the view is also shown rows that lack
    // them.
    WriteFile(log + "/security.log",
              "06/01/01-09:14:03.117201 [**] Port scan detected [**] Attempted Recon [**] "
              "Priority 2 [**] TCP [**] 10.0.0.7:3312 [**] 192.168.0.2:139\r\n"
              "06/01/01-11:40:51.520093 [**] ICMP ping sweep [**] Misc activity [**] Priority 3 "
              "[**] ICMP [**] 10.0.0.9 [**] 192.168.0.2\r\n"
              "06/01/02-08:02:09.371552 [**] SMB share access [**] Policy violation [**] "
              "Priority 1 [**] TCP [**] 10.0.0.7:1042 [**] 192.168.0.2:445\r\n"
              "06/01/02-10:27:44.001233 [**] Telnet login attempt [**] Attempted User [**] "
              "Priority 1 [**] TCP [**] 172.16.4.20:5120 [**] 192.168.0.2:23\r\n");
    // These lines end in a bare newline, unlike the CRLF of the other two kinds of log.
    WriteFile(log + "/event.log",
              "2006/01/01\t08:00:12\tFirewall is enabled.\n"
              "2006/01/01\t08:00:13\tIntrusion Protection System is enabled.\n"
              "2006/01/01\t12:31:40\tOne filter rule is added to Firewall.\n"
              "2006/01/02\t09:10:05\tIndicators are opened.\n"
              "2006/01/02\t09:12:47\tNetwork Neighborhood settings are changed.\n");
}

// The viewer of `kind` on the samples; `loaded` waits for its load to end.
std::unique_ptr<CCv_Log> Viewer(ScreenContext& c, const char* kind, bool loaded = true) {
    // The viewer reads its period from the screen's own settings.
    qputenv("CV_REGISTRY_DIR", (c.install_folder() + "/..").c_str());
    // The samples must be on disk before show(), which sets the load going.
    WriteSamples(c.install_folder() + "/log");
    auto w = std::make_unique<CCv_Log>(std::string(kind));
    w->SetInstallFolder(c.install_folder());
    w->SetLockFolder(c.session_dir());
    w->SetToday([] { return kToday; });
    // The load ends on the event loop, never inside show().
    QEventLoop done;
    // A quit sent before exec() starts would be lost and the wait would never end, so this depends
    // on the load ending on the event loop. When the wait is skipped, the viewer outlives this
    // loop and Qt removes the connection with it.
    QObject::connect(w.get(), &CCv_Log::loadCompleted, &done, &QEventLoop::quit);
    w->show();
    if (loaded)
        done.exec();
    return w;
}

// The temporary viewer lives until the end of the full expression, so it still exists while Shot
// draws it.
CV_SCREEN("logs-traffic", [](ScreenContext& c) { return Shot(*Viewer(c, "traffic.log")); });
CV_SCREEN("logs-security", [](ScreenContext& c) { return Shot(*Viewer(c, "security.log")); });
CV_SCREEN("logs-event", [](ScreenContext& c) { return Shot(*Viewer(c, "event.log")); });

CV_SCREEN("logs-loading", [](ScreenContext& c) {
    // A long log, shot once rows show and the bar has moved.
    std::string big;
    // Each line is 83 bytes, so the file is about 50 MB, enough to keep the load busy while the
    // bar is watched.
    for (int i = 0; i < 600000; ++i)
        big +=
            "23:59:59\tALLOW\tTCP\tOUT\t192.168.0.2:51000\t10.20.30.40:443\t"
            "/usr/lib/firefox/firefox\r\n";
    // Four days back lies outside the three days WriteSamples covers, so the call inside Viewer
    // does not overwrite this file.
    WriteFile(c.install_folder() + "/log/" + kToday.DaysBefore(4).FileStem() + ".log", big);
    auto w = Viewer(c, "traffic.log", false);
    auto* bar = w->findChild<QProgressBar*>(QString::number(CCv_Log::kProgressId));
    // Waits for the load to start; otherwise the next loop could find nothing running and end at
    // once.
    while (!w->LoadRunning())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Ends when the bar has passed a quarter, above 25 for a maximum of 100, or when the load
    // finishes first.
    while (w->LoadRunning() && !(bar->isVisible() && bar->value() > bar->maximum() / 4))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return Shot(*w);
});

CV_SCREEN("logs-period-menu", [](ScreenContext& c) {
    auto w = Viewer(c, "traffic.log");
    // The menu is a window of its own and is not part of this shot, so it is painted onto the
    // image afterwards.
    QImage shot = Shot(*w);
    std::unique_ptr<QMenu> menu = w->BuildMenu(CCv_Log::kPeriodButtonId);
    QWidget* button = w->findChild<QWidget*>(QString::number(CCv_Log::kPeriodButtonId));
    menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
    QPainter p(&shot);
    // bottomLeft() is the button's last pixel row, so one more puts the menu directly below: a
    // button at y 10 with height 20 gives 29, and the menu starts at 30. geometry() is relative to
    // the button's parent.
    p.drawPixmap(button->geometry().bottomLeft() + QPoint(0, 1), menu->grab());
    p.end();
    menu->hide();
    return shot;
});

}  // namespace
}  // namespace cv::screens
