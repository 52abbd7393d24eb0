// The baseline of the start-up benchmark: an empty Qt program that shows
// one tray icon.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkRed);
    QSystemTrayIcon icon(QIcon(pixmap), nullptr);
    icon.show();
    return QApplication::exec();
}
