// CSystemTray: the program's icon in the notification area, its menu 161 and
// the parking of the main window (hide and show here). A hidden notification
// window receives the registered message CvTaskbarCreated, which re-adds the
// icon; the tray broadcasts it itself when a notification area appears
// again after it was gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace cv::shell {

class CSystemTray : public QObject {
    Q_OBJECT
  public:
    // child_window_open: reads the child-window flag at every click.
    explicit CSystemTray(std::function<bool()> child_window_open, QObject* parent = nullptr);
    ~CSystemTray() override;  // removes the icon

    // Adds the icon (tooltip cut to 63 characters). Commands of its menu go
    // to target as command().
    bool Create(QWidget* target, const QString& tooltip, int icon_id);
    void SetIcon(int icon_id);
    // The tip from now on (not cut: it may say why the firewall is off).
    void SetTooltip(const QString& tooltip);
    void Remove();
    void SetDefaultItem(int command_id);
    // A balloon from the icon, titled with the tooltip, with the information
    // icon; shown while the icon is in the notification area. notices()
    // keeps every text given.
    void ShowNotice(const QString& text);

    // Hides the window into the tray, and brings it back.
    static void ParkWindow(QWidget* window);
    static void RestoreWindow(QWidget* window);

    enum class Mouse { kRightButtonUp, kLeftDoubleClick, kOther };
    // The icon's notification (the platform's clicks arrive here).
    void Notify(int icon_id, Mouse mouse);

    // The tray menu 161; items have their command id as objectName.
    QMenu* menu() const { return menu_.get(); }
    bool enabled() const { return enabled_; }
    bool hidden() const { return hidden_; }
    bool removed() const { return removed_; }
    int icon_id() const { return icon_; }
    int default_item() const { return default_item_; }
    QString tooltip() const { return tooltip_; }
    const QStringList& notices() const { return notices_; }
    // The notification window (receives CvTaskbarCreated).
    QWidget* notification_window() const;

    // CvTaskbarCreated: the icon is added again if it is not hidden.
    void TaskbarCreated();

  signals:
    void command(int id);

  private:
    class NotificationWindow;
    bool Add();
    void WatchNotificationArea();

    std::function<bool()> child_window_open_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_object_;
    std::unique_ptr<NotificationWindow> window_;
    QTimer* watch_ = nullptr;
    QPointer<QWidget> target_;
    QString tooltip_;
    QStringList notices_;
    int icon_ = 0;
    int default_item_ = 0;
    bool enabled_ = false;
    bool hidden_ = true;
    bool removed_ = false;
    bool show_pending_ = false;
    bool area_available_ = false;
    bool removed_for_good_ = false;  // by Remove: never re-added
};

}  // namespace cv::shell
