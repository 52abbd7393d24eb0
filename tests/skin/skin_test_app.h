// The one QApplication of the skin tests (offscreen), made on first use.
#pragma once

#include <QImage>
#include <QWidget>

namespace cv::test {

void EnsureApplication();
// The widget as drawn, for pixel checks.
QImage Grab(QWidget& widget);
// Within a few steps of `expected` in each channel (text is antialiased).
bool NearColour(const QColor& shown, const QColor& expected);

}  // namespace cv::test
