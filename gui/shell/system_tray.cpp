/*
 * Keeps a tray icon with a menu alive and turns menu choices and double clicks into the command
 * signal. Create starts a timer that polls for a notification area; when one appears, a broadcast
 * reaches the hidden NotificationWindow, which calls TaskbarCreated and so Add. enabled_ tells
 * whether there was an area when last tried, and hidden_ whether the icon failed to show or was
 * removed; SetIcon and ShowNotice reach the icon only if both permit it. Remove ends this cycle
 * for good.
 */
#include "gui/shell/system_tray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "core/shell/shell_ids.h"
#include "gui/shell/window_messages.h"
#include "skin/skin_menu.h"
#include "skin/skin_resources.h"

namespace cv::shell {

namespace {

constexpr int kTooltipMax = 63;
constexpr int kWatchIntervalMs = 1000;
constexpr int kNoticeShownMs = 10000;

struct MenuItem {
    int id;
    const char* text;
};
// Menu 161, pop-up "System Tray"; 0 is the separator.
constexpr MenuItem kMenuItems[] = {
    {kCmdRunInTray, "Run in System Tray"},
    {kCmdShow, "Show Corvane Personal Firewall"},
    {0, nullptr},
    {kCmdOptions, "Options..."},
    {kCmdAbout, "About..."},
    {kCmdExit, "Exit Corvane Personal Firewall"},
};

}  // namespace

// The hidden window that the registered messages reach.
class CSystemTray::NotificationWindow : public QWidget {
  public:
    explicit NotificationWindow(CSystemTray& tray) : tray_(tray) {
        setAttribute(Qt::WA_DontShowOnScreen);
        setObjectName("CSystemTray");
    }

  protected:
    // Every registered message is consumed here, but only the taskbar one has an effect. The type
    // check comes first because the cast relies on it.
    bool event(QEvent* e) override {
        if (e->type() == RegisteredMessageEvent::Kind()) {
            if (static_cast<RegisteredMessageEvent*>(e)->name == kTaskbarCreatedMessage)
                tray_.TaskbarCreated();
            return true;
        }
        return QWidget::event(e);
    }

  private:
    CSystemTray& tray_;
};

CSystemTray::CSystemTray(std::function<bool()> child_window_open, QObject* parent)
    : QObject(parent), child_window_open_(std::move(child_window_open)), menu_(new QMenu) {
    menu_->setObjectName(QString::number(kTrayMenu));
    menu_->setTitle("System Tray");
    UseSkinMenuPalette(*menu_);
    for (const MenuItem& item : kMenuItems) {
        // An entry without text is the separator and gets no action or command.
        if (!item.text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(item.text);
        action->setObjectName(QString::number(item.id));
        int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { emit command(id); });
    }
}

// Defined in this file because NotificationWindow, held by a unique_ptr, is complete only here.
CSystemTray::~CSystemTray() {
    Remove();
}

QWidget* CSystemTray::notification_window() const {
    return window_.get();
}

bool CSystemTray::Create(QWidget* target, const QString& tooltip, int icon_id) {
    target_ = target;
    // A tooltip of 70 characters keeps its first 63. The result is also the title of the notices.
    tooltip_ = tooltip.left(kTooltipMax);
    icon_ = icon_id;
    window_ = std::make_unique<NotificationWindow>(*this);
    area_available_ = QSystemTrayIcon::isSystemTrayAvailable();
    enabled_ = area_available_;
    watch_ = new QTimer(this);
    connect(watch_, &QTimer::timeout, this, &CSystemTray::WatchNotificationArea);
    // Started before the check for an area, so that an icon which cannot be added now is added
    // once an area turns up.
    watch_->start(kWatchIntervalMs);
    if (!enabled_)
        return false;
    return Add();
}

void CSystemTray::SetTooltip(const QString& tooltip) {
    tooltip_ = tooltip;
    if (icon_object_)
        icon_object_->setToolTip(tooltip_);
}

// Used for the first showing and for every later one. The icon object is created once, so its
// activated signal is connected only once; hiding and showing it registers it again with the
// current area.
bool CSystemTray::Add() {
    if (!icon_object_) {
        icon_object_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_object_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    Notify(kTrayMenu, reason == QSystemTrayIcon::Context ? Mouse::kRightButtonUp
                                      : reason == QSystemTrayIcon::DoubleClick
                                          ? Mouse::kLeftDoubleClick
                                          : Mouse::kOther);
                });
    }
    icon_object_->setIcon(QIcon(SkinPixmap(icon_)));
    icon_object_->setToolTip(tooltip_);
    icon_object_->hide();
    icon_object_->show();
    bool failed = !QSystemTrayIcon::isSystemTrayAvailable() || !icon_object_->isVisible();
    // On failure the icon counts as hidden and removed, although the object is kept for the next
    // try.
    hidden_ = removed_ = show_pending_ = failed;
    return !failed;
}

// The id is stored even while no icon is shown, so a later Add uses the latest one.
void CSystemTray::SetIcon(int icon_id) {
    icon_ = icon_id;
    if (!enabled_ || hidden_ || !icon_object_)
        return;
    icon_object_->setIcon(QIcon(SkinPixmap(icon_id)));
}

void CSystemTray::Remove() {
    // Set before the early return, so that TaskbarCreated adds nothing afterwards even if no icon
    // was showing.
    removed_for_good_ = true;
    if (watch_)
        watch_->stop();
    if (!enabled_ || removed_ || !icon_object_)
        return;
    icon_object_->hide();
    icon_object_.reset();
    hidden_ = removed_ = true;
}

void CSystemTray::SetDefaultItem(int command_id) {
    default_item_ = command_id;
    for (QAction* action : menu_->actions()) {
        if (action->objectName() == QString::number(command_id))
            menu_->setDefaultAction(action);
    }
}

// The text is recorded first, so notices() also holds those that could not be shown.
void CSystemTray::ShowNotice(const QString& text) {
    notices_.append(text);
    if (!enabled_ || hidden_ || !icon_object_)
        return;
    icon_object_->showMessage(tooltip_, text, QSystemTrayIcon::Information, kNoticeShownMs);
}

// Clicks are ignored once the target window is destroyed, which clears the QPointer, and while a
// child window is open.
void CSystemTray::Notify(int icon_id, Mouse mouse) {
    if (icon_id != kTrayMenu || !target_)
        return;
    if (child_window_open_ && child_window_open_())
        return;
    switch (mouse) {
        case Mouse::kRightButtonUp:
            // Applied again at each opening so the bold entry matches default_item_.
            SetDefaultItem(default_item_);
            if (target_->isVisible()) {
                target_->raise();
                target_->activateWindow();
            }
            menu_->popup(QCursor::pos());
            break;
        case Mouse::kLeftDoubleClick: {
            if (target_->isVisible()) {
                target_->raise();
                target_->activateWindow();
            }
            int id = default_item_;
            // Emitted from the event loop, after the icon's click handler has returned. The id is
            // copied, so a change of default item in between does not alter the command.
            QTimer::singleShot(0, this, [this, id] { emit command(id); });
            break;
        }
        case Mouse::kOther:
            break;
    }
}

void CSystemTray::TaskbarCreated() {
    // An icon that was never added because there was no notification area
    // is added now; one removed by Remove stays away.
    if (!window_ || removed_for_good_)
        return;
    enabled_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!enabled_)
        return;
    show_pending_ = true;
    Add();
}

// Polls because Qt has no signal for an area that comes back. Only the step from absent to present
// broadcasts: readings of no, yes, yes send one message, at the first yes.
void CSystemTray::WatchNotificationArea() {
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    bool appeared = available && !area_available_;
    area_available_ = available;
    if (appeared)
        BroadcastRegisteredMessage(kTaskbarCreatedMessage);
}

void CSystemTray::ParkWindow(QWidget* window) {
    window->hide();
}

void CSystemTray::RestoreWindow(QWidget* window) {
    // A minimised window comes back too.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace cv::shell
