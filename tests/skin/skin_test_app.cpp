/*
 * Gives the skin tests a QApplication that needs no display, and helpers that compare drawn
 * pixels.
 */
#include "tests/skin/skin_test_app.h"

#include <QApplication>
#include <cstdlib>

namespace cv::test {

void EnsureApplication() {
    if (QApplication::instance())
        return;
    // Has to precede the constructor below, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "skin_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's globals outlive the tests.
    new QApplication(argc, argv);
}

QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool NearColour(const QColor& shown, const QColor& expected) {
    return std::abs(shown.red() - expected.red()) <= 24 &&
           std::abs(shown.green() - expected.green()) <= 24 &&
           std::abs(shown.blue() - expected.blue()) <= 24;
}

}  // namespace cv::test
