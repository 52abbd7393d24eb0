/*
 * Gives a frameless dialog its picture, its outline and the mouse behaviour a title bar would
 * provide. The outline is a window mask made either from a colour key or from a rounded rectangle,
 * and whichever is set last replaces the other. Mouse presses are sorted into close spot, minimize
 * spot and caption strip; the press only records which was hit, and the release decides whether to
 * act. Painting tiles the background over the window colour, or leaves the work to QDialog when
 * there is no picture.
 */
#include "skin/skin_dialog.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>
#include <cmath>

namespace cv {
namespace {

// The window region a colour key leaves: the rectangle of the width rounded
// down to a multiple of 4, less every pixel of the key's colour.
QRegion KeyRegion(const QImage& bitmap, ColourRef key) {
    const QImage image = bitmap.convertToFormat(QImage::Format_RGB32);
    // The key holds red in its lowest byte, so 0x0000FF is pure red; qRgb puts the channels in the
    // order of the image's pixels.
    const QRgb keyRgb = qRgb(key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF);
    // Clearing the two low bits turns a width of 103 into 100, and the last three columns then
    // stay outside the region.
    const int width = image.width() & ~3;
    QRegion region;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < width) {
            // Each pass skips key pixels, then collects a run of others as a rectangle one pixel
            // high. A row that ends in key pixels gives an empty last run, which the test below
            // drops.
            while (x < width && (row[x] & 0xFFFFFF) == (keyRgb & 0xFFFFFF))
                ++x;
            const int start = x;
            while (x < width && (row[x] & 0xFFFFFF) != (keyRgb & 0xFFFFFF))
                ++x;
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

}  // namespace

CSkinDialog::CSkinDialog(int templateId, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint), template_id_(templateId) {
    setObjectName(QString::number(templateId));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kSkinBackColour);
    colours.setColor(QPalette::WindowText, kSkinTextColour);
    setPalette(colours);
}

CSkinDialog::~CSkinDialog() {
    clearMask();
}

int CSkinDialog::SetBitmap(int bitmapId, ColourRef colourKey) {
    return SetBitmapImage(SkinImage(bitmapId), colourKey);
}

int CSkinDialog::SetBitmapImage(const QImage& image, ColourRef colourKey) {
    // Cleared first, so each failure path leaves the dialog without a picture. A mask set earlier
    // stays in place on those paths.
    background_ = QPixmap();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        update();
        return kBitmapSizeUnknown;
    }
    if (colourKey != kNoColourKey) {
        const QRegion region = KeyRegion(image, colourKey);
        if (region.isEmpty()) {
            update();
            return kRegionFailed;
        }
        // Forgetting the rounded corners keeps the next resize from replacing the key's mask with
        // a rounded one.
        rounded_ = QSize();
        setMask(region);
    }
    background_ = QPixmap::fromImage(image);
    update();
    return kBitmapOk;
}

void CSkinDialog::SetRoundedRegion(int ellipseWidth, int ellipseHeight) {
    rounded_ = QSize(ellipseWidth, ellipseHeight);
    ApplyRoundedRegion();
}

// The mask has a fixed size, so it is rebuilt at each resize. The stored size is that of the full
// corner ellipse and is halved to get radii: 25 gives 12.5. Without a rounded size this does
// nothing and leaves a key mask alone.
void CSkinDialog::ApplyRoundedRegion() {
    if (rounded_.isEmpty() || width() <= 0 || height() <= 0)
        return;
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), rounded_.width() / 2.0,
                            rounded_.height() / 2.0);
    // Painting must end before the bitmap is handed over as the mask.
    painter.end();
    setMask(shape);
}

void CSkinDialog::PaintBackground(QPainter& painter, const QRect& area) const {
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, palette().color(QPalette::Window));
    // Tiling starts at the window's corner, not at the exposed area, so partial repaints line up
    // with what is already on screen; the clip limits the drawing to that area.
    if (!background_.isNull())
        painter.drawTiledPixmap(rect(), background_);
    painter.restore();
}

void CSkinDialog::OnCloseHotSpot() {
    reject();
}

void CSkinDialog::OnMinimizeHotSpot() {
    showMinimized();
}

void CSkinDialog::paintEvent(QPaintEvent* event) {
    if (background_.isNull()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    PaintBackground(painter, event->rect());
}

void CSkinDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ApplyRoundedRegion();
    if (!background_.isNull())
        update();
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
    close_pressed_ = minimize_pressed_ = dragging_ = false;
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        // The spots are tested before the strip because they may lie inside it, where a press
        // would otherwise start a move.
        if (close_spot_.contains(at)) {
            close_pressed_ = true;
        } else if (minimize_spot_.contains(at)) {
            minimize_pressed_ = true;
        } else if (caption_.contains(at)) {
            // The window manager moves the window where it can; else we do.
            QWindow* window = windowHandle();
            if (!window || !window->startSystemMove()) {
                dragging_ = true;
                // Keeps the grab point under the pointer: with the window at (100, 100) and a
                // press at (130, 110) the offset is (30, 10), and a pointer at (150, 120) moves
                // the window to (120, 110).
                drag_offset_ = event->globalPosition().toPoint() - pos();
            }
        }
    }
    QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - drag_offset_);
    QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        // Press and release must both fall in the same spot, so sliding off before letting go
        // cancels the action.
        const bool close = close_pressed_ && close_spot_.contains(at);
        const bool minimize = !close && minimize_pressed_ && minimize_spot_.contains(at);
        close_pressed_ = minimize_pressed_ = dragging_ = false;
        if (close) {
            // The signal goes out before the handler, so directly connected slots run before the
            // dialog is rejected.
            emit closeHotSpotClicked();
            OnCloseHotSpot();
            return;
        }
        if (minimize) {
            emit minimizeHotSpotClicked();
            OnMinimizeHotSpot();
            return;
        }
    }
    QDialog::mouseReleaseEvent(event);
}

// Each value is scaled and rounded by itself, halves away from zero: (7, 4, 50, 14) becomes (11,
// 7, 75, 23). Edges can therefore differ by a pixel from a scaled sum: x 7 with width 7 ends at
// 22, while 14 units scale to 21.
QRect DialogRect(int x, int y, int width, int height) {
    const auto px = [](int units) { return static_cast<int>(std::lround(units * 1.5)); };
    const auto py = [](int units) { return static_cast<int>(std::lround(units * 1.625)); };
    return QRect(px(x), py(y), px(width), py(height));
}

}  // namespace cv
