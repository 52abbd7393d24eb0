/*
 * Turns a burst of alerts into an asynchronous D-Bus call and counts it in pending_ until its
 * reply arrives through the Qt event loop. A good reply leaves its id for a later replacing call;
 * an error sends the burst's text to standard error. Either way Answered lowers the count that
 * WhenAnswered relies on.
 */
#include "outside/cv_msgr/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace cv::msgr {

namespace {

constexpr const char* kAppName = "Corvane Personal Firewall";

void ToStandardError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::string BurstSummary(const std::vector<Alert>& burst) {
    // burst must not be empty, which Show checks first; three alerts give the first one's summary
    // and " (3 alerts)".
    std::string summary = AlertSummary(burst.front());
    if (burst.size() > 1)
        summary += " (" + std::to_string(burst.size()) + " alerts)";
    return summary;
}

std::string StandardErrorLine(const std::vector<Alert>& burst) {
    return "Cv_msgr: " + BurstSummary(burst) + " - " + AlertBody(burst.front());
}

Notifier::Notifier(QObject* parent) : QObject(parent), bus_(QDBusConnection::sessionBus()) {}

void Notifier::Show(const std::vector<Alert>& burst, bool replace) {
    if (burst.empty())
        return;
    if (!bus_.isConnected()) {
        ToStandardError(StandardErrorLine(burst));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // Urgency: 2 critical when a High alert is among them, else 1 normal.
    bool high = false;
    for (const Alert& a : burst)
        high = high || a.severity == "High";
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(high ? 2 : 1));
    // An id of 0 asks for a new notification, and -1 leaves the display time to the service.
    call << QString::fromLatin1(kAppName) << (replace ? last_id_ : 0u)
         << QStringLiteral("security-high") << QString::fromStdString(BurstSummary(burst))
         << QString::fromStdString(AlertBody(burst.front())) << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    ++pending_;
    // The text is captured by value because burst is the caller's and may be gone when the reply
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, line = StandardErrorLine(burst)](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                if (reply.isError())
                    ToStandardError(line);
                else
                    last_id_ = reply.value();
                w->deleteLater();
                Answered();
            });
}

void Notifier::WhenAnswered(std::function<void()> done) {
    // done stays stored: it runs at once when nothing is pending, and again whenever a later reply
    // brings the count to 0.
    done_ = std::move(done);
    if (pending_ == 0)
        done_();
}

void Notifier::Answered() {
    if (--pending_ == 0 && done_)
        done_();
}

}  // namespace cv::msgr
