// Desktop notifications of alerts: the freedesktop notification service on
// the session bus (org.freedesktop.Notifications, Notify), or a line on
// standard error when there is no bus or no service answers.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

#include "outside/cv_msgr/alert_feed.h"

namespace cv::msgr {

class Notifier : public QObject {
  public:
    explicit Notifier(QObject* parent = nullptr);
    void Show(const Alert& alert);
    // Runs done once every notification asked for has its answer.
    void WhenAnswered(std::function<void()> done);

  private:
    void Answered();

    QDBusConnection bus_;
    int pending_ = 0;
    std::function<void()> done_;
};

// The line written when no notification can be shown.
std::string StandardErrorLine(const Alert& alert);

}  // namespace cv::msgr
