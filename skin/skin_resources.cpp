#include "skin/skin_resources.h"

#include <QFile>

// The images' object registers itself when it is loaded; this reference makes
// a target that lacks it fail to link instead of drawing without images.
// (Outside any namespace, as the resource macro requires.)
static void RegisterSkinImages() {
    Q_INIT_RESOURCE(skin);
}

namespace cv {

QColor ToQColor(ColourRef colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

QString SkinImagePath(int id) {
    return QStringLiteral(":/skin/%1.png").arg(id);
}

QImage SkinImage(int id) {
    static const bool registered = (RegisterSkinImages(), true);
    (void)registered;
    QImage image;
    if (!QFile::exists(SkinImagePath(id)) || !image.load(SkinImagePath(id), "PNG"))
        return QImage();
    return image;
}

QPixmap SkinPixmap(int id) {
    const QImage image = SkinImage(id);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

std::optional<QCursor> SkinCursor(int id) {
    const QImage image = SkinImage(id);
    if (image.isNull())
        return std::nullopt;
    // The drawer stores the hot spot as the text "HotSpot" = "x,y".
    int x = 0, y = 0;
    const QStringList spot = image.text(QStringLiteral("HotSpot")).split(',');
    if (spot.size() == 2) {
        x = spot[0].toInt();
        y = spot[1].toInt();
    }
    return QCursor(QPixmap::fromImage(image), x, y);
}

}  // namespace cv
