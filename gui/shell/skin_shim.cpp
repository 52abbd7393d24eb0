/*
 * Supplies pixmaps and icons by resource id, drawing a shield when the resource has no image.
 */
#include "gui/shell/skin_shim.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>

#include "gui/shell/shell_ids.h"

namespace cv::shell {

QPixmap ShellPixmap(int id) {
    QPixmap pixmap(QString(":/skin/%1.png").arg(id));
    if (!pixmap.isNull())
        return pixmap;
    // A shield: green while the firewall is on, grey while it is off.
    pixmap = QPixmap(32, 32);
    // A new QPixmap has undefined contents, so the area around the shield must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    // The outline spans x 3 to 29 and y 2 to 30, which leaves room for the 2-pixel pen within 32
    // by 32.
    shield.moveTo(16, 2);
    shield.lineTo(29, 7);
    shield.cubicTo(29, 19, 24, 26, 16, 30);
    shield.cubicTo(8, 26, 3, 19, 3, 7);
    shield.closeSubpath();
    p.setPen(QPen(QColor(240, 220, 0), 2));
    // Only the firewall-on id gets the green fill.
    p.setBrush(id == kIconFirewallOn ? QColor(40, 150, 40) : QColor(132, 20, 16));
    p.drawPath(shield);
    return pixmap;
}

QIcon ShellIcon(int id) {
    return QIcon(ShellPixmap(id));
}

}  // namespace cv::shell
