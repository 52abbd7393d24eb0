// CSkinDialog: a caption-less dialog drawn from a background bitmap. The
// windows shape themselves with the helpers below: a rounded region, a
// caption strip that drags the window, close and minimise hot spots.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include "skin/skin_resources.h"

namespace cv {

class CSkinDialog : public QDialog {
    Q_OBJECT

  public:
    // SetBitmap results.
    static constexpr int kBitmapOk = 0;
    static constexpr int kBitmapSizeUnknown = 1;  // no such image, or it has no size
    static constexpr int kRegionFailed = 3;       // the colour key left nothing

    // The template id becomes the objectName. The window is frameless; a
    // main window passes Qt::Window to get a taskbar entry.
    explicit CSkinDialog(int templateId, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::Dialog);
    ~CSkinDialog() override;

    int TemplateId() const { return template_id_; }

    // Makes image `bitmapId` the background. A colour key other than
    // kNoColourKey also cuts every pixel of that colour out of the window
    // (columns beyond the width rounded down to a multiple of 4 included).
    int SetBitmap(int bitmapId, ColourRef colourKey = kNoColourKey);
    const QPixmap& Background() const { return background_; }
    int BitmapWidth() const { return background_.width(); }
    int BitmapHeight() const { return background_.height(); }

    // Clips the window to a rounded rectangle over its whole area, with
    // corner ellipses of the given size; kept across resizes.
    void SetRoundedRegion(int ellipseWidth = 25, int ellipseHeight = 25);
    // A left press inside moves the window.
    void SetCaptionStrip(const QRect& strip) { caption_ = strip; }
    // Press and release inside call OnCloseHotSpot / OnMinimizeHotSpot.
    void SetCloseHotSpot(const QRect& spot) { close_spot_ = spot; }
    void SetMinimizeHotSpot(const QRect& spot) { minimize_spot_ = spot; }

    // Paints the background (tiled bitmap over the window colour) of `area`.
    void PaintBackground(QPainter& painter, const QRect& area) const;

  signals:
    void closeHotSpotClicked();
    void minimizeHotSpotClicked();

  protected:
    // SetBitmap's work on an image already loaded.
    int SetBitmapImage(const QImage& image, ColourRef colourKey);

    // Defaults: reject the dialog; minimise the window.
    virtual void OnCloseHotSpot();
    virtual void OnMinimizeHotSpot();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void ApplyRoundedRegion();

    int template_id_;
    QPixmap background_;
    QSize rounded_;  // corner ellipse; empty when no rounded region
    QRect caption_;
    QRect close_spot_;
    QRect minimize_spot_;
    bool close_pressed_ = false;
    bool minimize_pressed_ = false;
    bool dragging_ = false;
    QPoint drag_offset_;
};

// Dialog units to pixels (an 8-point dialog font): x × 1.5, y × 1.625.
QRect DialogRect(int x, int y, int width, int height);

}  // namespace cv
