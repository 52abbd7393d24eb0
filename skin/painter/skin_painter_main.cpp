// cv_skin_painter OUTDIR: draws every image of the table into OUTDIR/ID.png
// and writes OUTDIR/skin.qrc, which lists them under the prefix /skin.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

#include "skin/painter/image_table.h"

// Returns 2 for a wrong argument count and 1 as soon as a step fails; images already saved then
// stay in the directory. The list file is written last, so it exists in its new form only when
// each image it names was saved.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object is built, because QGuiApplication takes argc by
    // reference and removes the options it handles itself.
    if (argc != 2) {
        std::fprintf(stderr, "usage: cv_skin_painter OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cv_skin_painter: cannot create %s\n", argv[1]);
        return 1;
    }
    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/skin\">\n";
    for (const cv::skin_paint::ImageEntry& entry : cv::skin_paint::ImageTable()) {
        const QString name = QStringLiteral("%1.png").arg(entry.id);
        const QImage image = entry.draw(entry.size);
        // A drawing whose size differs from its table entry counts as a failure, just like a
        // failed save.
        if (image.size() != entry.size || !image.save(out.filePath(name), "PNG")) {
            std::fprintf(stderr, "cv_skin_painter: cannot write %s\n", qPrintable(name));
            return 1;
        }
        qrc += "  <file>" + name.toLatin1() + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // leaves an earlier skin.qrc intact.
    QSaveFile file(out.filePath(QStringLiteral("skin.qrc")));
    if (!file.open(QIODevice::WriteOnly) || file.write(qrc) != qrc.size() || !file.commit()) {
        std::fprintf(stderr, "cv_skin_painter: cannot write skin.qrc\n");
        return 1;
    }
    return 0;
}
