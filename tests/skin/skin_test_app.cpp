#include "tests/skin/skin_test_app.h"

#include <cstdlib>

namespace cv::test {

QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool NearColour(const QColor& shown, const QColor& expected) {
    return std::abs(shown.red() - expected.red()) <= 24 &&
           std::abs(shown.green() - expected.green()) <= 24 &&
           std::abs(shown.blue() - expected.blue()) <= 24;
}

}  // namespace cv::test
