#include "gui/shell/companion_stacking.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace cv::shell {

CompanionStacking::CompanionStacking(QWidget& main_window) : main_(main_window) {
    qApp->installEventFilter(this);
}

CompanionStacking::~CompanionStacking() {
    qApp->removeEventFilter(this);
}

bool CompanionStacking::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the window is mapped, which is when the
    // window manager reads the transient hint.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (window == &main_ || !window->isWindow() || window->parentWidget() || !window->isModal() ||
        !main_.isVisible() || main_.isMinimized())
        return false;
    QWindow* handle = window->windowHandle();
    if (handle && !handle->transientParent() && main_.windowHandle())
        handle->setTransientParent(main_.windowHandle());
    return false;
}

}  // namespace cv::shell
