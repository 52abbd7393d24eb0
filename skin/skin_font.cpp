#include "skin/skin_font.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

namespace cv {

QString SkinFontFamily() {
    // The font database needs the GUI application; before it exists the
    // answer is not kept.
    if (!QGuiApplication::instance())
        return QStringLiteral("Tahoma");
    static const QString family = [] {
        const QDir folder(qEnvironmentVariable("CV_SKIN_FONT_DIR", "/usr/share/wine/fonts"));
        for (const char* name : {"tahoma.ttf", "tahomabd.ttf"}) {
            const QString file = folder.filePath(QString::fromLatin1(name));
            if (QFile::exists(file))
                QFontDatabase::addApplicationFont(file);
        }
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
