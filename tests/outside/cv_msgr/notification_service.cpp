// A notification service for the messenger's tests: owns
// org.freedesktop.Notifications on the session bus it is given and prints
// one line per Notify call, "Notify|app|summary|body|urgency|icon", after a
// line "ready" once the name is its own.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public slots:
    uint Notify(const QString& app, uint /*replaces*/, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints,
                int /*timeout*/) {
        std::printf("Notify|%s|%s|%s|%d|%s\n", qPrintable(app), qPrintable(summary),
                    qPrintable(body), hints.value(QStringLiteral("urgency")).toInt(),
                    qPrintable(icon));
        std::fflush(stdout);
        return ++id_;
    }

  private:
    uint id_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_service.moc"
