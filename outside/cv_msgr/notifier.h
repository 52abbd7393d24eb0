// Desktop notifications of alerts: the freedesktop notification service on
// the session bus (org.freedesktop.Notifications, Notify), or a line on
// standard error when there is no bus or no service answers. Alerts that
// come close together are one notification: its first alert, and how many
// came.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "outside/cv_msgr/alert_feed.h"

namespace cv::msgr {

class Notifier : public QObject {
  public:
    explicit Notifier(QObject* parent = nullptr);
    // One notification of a burst of alerts (the first one named, the count
    // told); replace: in the place of the last one shown.
    void Show(const std::vector<Alert>& burst, bool replace);
    // Runs done once every notification asked for has its answer.
    void WhenAnswered(std::function<void()> done);

  private:
    void Answered();

    QDBusConnection bus_;
    uint last_id_ = 0;
    int pending_ = 0;
    std::function<void()> done_;
};

// The notification's title: the first alert's, and "(N alerts)" for more.
std::string BurstSummary(const std::vector<Alert>& burst);
// The line written when no notification can be shown.
std::string StandardErrorLine(const std::vector<Alert>& burst);

}  // namespace cv::msgr
