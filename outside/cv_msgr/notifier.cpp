/*
 * Sends an alert as an asynchronous Notify call on the session bus, or writes it to standard error
 * when the bus is missing or the call fails. Show counts its calls in pending_, and each reply
 * counts down through Answered, which runs the callback left by WhenAnswered at zero. Without a
 * bus nothing is counted.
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

std::string StandardErrorLine(const Alert& alert) {
    return "Cv_msgr: " + AlertSummary(alert) + " - " + AlertBody(alert);
}

Notifier::Notifier(QObject* parent) : QObject(parent), bus_(QDBusConnection::sessionBus()) {}

void Notifier::Show(const Alert& alert) {
    if (!bus_.isConnected()) {
        ToStandardError(StandardErrorLine(alert));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The notification specification types urgency as a byte, hence uchar; a plain int would
    // travel as a 32-bit integer.
    QVariantMap hints;
    // Urgency: 2 critical for High, 1 normal for Medium.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(alert.severity == "High" ? 2 : 1));
    call << QString::fromLatin1(kAppName) << 0u << QStringLiteral("security-high")
         << QString::fromStdString(AlertSummary(alert)) << QString::fromStdString(AlertBody(alert))
         << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    ++pending_;
    // The line is built now because alert is only a reference and may be gone when the reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, line = StandardErrorLine(alert)](QDBusPendingCallWatcher* w) {
                if (w->isError())
                    ToStandardError(line);
                w->deleteLater();
                Answered();
            });
}

void Notifier::WhenAnswered(std::function<void()> done) {
    done_ = std::move(done);
    if (pending_ == 0)
        done_();
}

void Notifier::Answered() {
    // done_ is still empty if the last answer comes before WhenAnswered, which then finds pending_
    // at 0 and runs the callback itself.
    if (--pending_ == 0 && done_)
        done_();
}

}  // namespace cv::msgr
