// What the three indicator panels share: a caption-less pop-up on the skin
// in RGB(240, 220, 0) on RGB(132, 20, 16), the slide out of (and back
// behind) an anchor window, the one-second sampling timer started at the
// first slide, and the off-screen graphs.
//
// Slide states: closed (hidden) -> opening (every 10 ms 9 pixels further)
// -> open; open -> closing -> closed. A slide ends exactly on its final
// place and stops one step later.
#pragma once

#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

#include "core/indicators/meter_rules.h"
#include "skin/skin_dialog.h"

class QLabel;

namespace cv::indicators {

// An off-screen graph: black, a red grid every 5 pixels, a yellow trace
// scrolled 5 pixels left at each update.
class MeterGraph {
  public:
    MeterGraph(int width, int height);
    // The full grid on black.
    void Clear();
    // Scrolls, draws the new strip's grid and the trace from (w - 6, from_y)
    // to (w - 1, to_y); white_ends sets both ends white.
    void Advance(int from_y, int to_y, bool white_ends);
    const QImage& image() const { return image_; }

  private:
    QImage image_;
};

class CIndicatorPanel : public CSkinDialog {
    Q_OBJECT
  public:
    // The slide-end notice (WM_INDICATOR_DONE to the anchor).
    using Notify = std::function<void(CIndicatorPanel& panel)>;

    CIndicatorPanel(int template_id, int background_id, SlideKind kind, const char* name);

    void SetAnchor(QWidget* anchor) { anchor_ = anchor; }
    QWidget* anchor() const { return anchor_; }
    void SetClosing(bool closing) { closing_ = closing; }
    bool closing() const { return closing_; }
    bool sliding() const { return slide_timer_.isActive(); }
    // Called when an opening (kMemory) or closing (the others) slide ends.
    void SetNotify(Notify notify) { notify_ = std::move(notify); }

    // Begins opening or closing, as the closing flag says.
    void StartSlide();
    // Places an open panel at its final place at once.
    void SnapToAnchor();
    bool painted() const { return painted_; }
    // The sampling tick (also called by tests).
    virtual void SampleTick() = 0;

  protected:
    // The first paint's work before the graphs are first drawn.
    virtual void FirstPaint() = 0;
    // Draws the graphs (and what else the panel draws) over the background.
    virtual void PaintMeter(QPainter& painter) = 0;
    void paintEvent(QPaintEvent* event) override;
    void OnCloseHotSpot() override {}
    void reject() override {}
    // After an update: repaint at once when the panel has painted before.
    void Refresh();

    // A label in the panels' look at a place, with its id as objectName.
    QLabel* AddLabel(int id, const char* text, const QRect& place, bool title = false);
    QLabel* Label(int id) const;

  private:
    void SlideStep();
    Box AnchorBox() const;
    void Place(const SlidePlace& place);

    SlideKind kind_;
    std::string name_;
    QWidget* anchor_ = nullptr;
    bool closing_ = false;
    int offset_ = 0;
    int extent_ = 0;
    QSize own_size_;
    bool painted_ = false;
    QTimer slide_timer_;
    QTimer sample_timer_;
    Notify notify_;
};

}  // namespace cv::indicators
