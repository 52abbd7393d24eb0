#include "skin/skin_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

namespace cv {
namespace {

constexpr const char* kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

}  // namespace

QString SkinFontFamily() {
    // The font database needs the GUI application; before it exists the
    // answer is not kept.
    if (!QGuiApplication::instance())
        return QStringLiteral("Tahoma");
    static const QString family = [] {
        for (const char* file : kTahomaFiles)
            if (QFile::exists(QString::fromLatin1(file)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        // Asking for a missing family by name makes Qt search its aliases and
        // warn; look it up in the list instead.
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
            return QStringLiteral("Tahoma");
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont SkinFont() {
    QFont font(SkinFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setWeight(QFont::Black);
    return font;
}

}  // namespace cv
