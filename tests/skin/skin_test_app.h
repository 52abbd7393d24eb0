// The skin tests' pixel checks, with the one QApplication of the tests.
#pragma once

#include <QImage>
#include <QWidget>

#include "tests/support/qt_app.h"

namespace cv::test {

// The widget as drawn, for pixel checks.
QImage Grab(QWidget& widget);
// Within a few steps of `expected` in each channel (text is antialiased).
bool NearColour(const QColor& shown, const QColor& expected);

}  // namespace cv::test
