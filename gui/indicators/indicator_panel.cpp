/*
 * Runs the slide, the sampling and the painting shared by the indicator panels. StartSlide arms a
 * single-shot timer that SlideStep re-arms until the offset passes the extent; the first
 * StartSlide also starts the sample timer, which later slides leave running in its phase.
 * MeterGraph keeps its picture in an image, so earlier strips survive between repaints.
 */
#include "gui/indicators/indicator_panel.h"

#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include <ctime>

#include "platform/log_service.h"
#include "skin/skin_resources.h"

namespace cv::indicators {

namespace {
constexpr int kSlideFirstMs = 250;
constexpr int kSlideStepMs = 10;
constexpr int kSampleMs = 1000;
// Samples fall this long after the wall-clock second turns: the traffic
// meter then counts whole seconds of capture time, their frames delivered.
constexpr int kSamplePhaseMs = 300;
// Grid spacing and scroll distance in one: a shift by it puts the old grid lines back on the grid,
// as long as the graph's width is a multiple of it.
constexpr int kStep = 5;
const QColor kGridColour{200, 0, 0};
const QColor kTraceColour{246, 236, 40};

// The wait until the next sample phase, at least half a sample away.
int MsToSamplePhase() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int ms = static_cast<int>(now.tv_nsec / 1000000);
    // At 100 ms into the second the wait of 200 is too short and becomes 1200; at 700 ms it is
    // 600. The result lies between 500 and 1499, longer than the 250 ms before the first slide
    // step.
    int wait = (kSamplePhaseMs - ms + kSampleMs) % kSampleMs;
    return wait < kSampleMs / 2 ? wait + kSampleMs : wait;
}
}  // namespace

MeterGraph::MeterGraph(int width, int height) : image_(width, height, QImage::Format_RGB32) {
    image_.fill(Qt::black);
}

void MeterGraph::Clear() {
    image_.fill(Qt::black);
    QPainter p(&image_);
    p.setPen(QPen(kGridColour, 0));
    for (int y = kStep; y < image_.height(); y += kStep)
        p.drawLine(0, y, image_.width(), y);
    for (int x = kStep; x < image_.width(); x += kStep)
        p.drawLine(x, 0, x, image_.height());
}

void MeterGraph::Advance(int from_y, int to_y, bool white_ends) {
    const int w = image_.width(), h = image_.height();
    QImage scrolled = image_.copy(kStep, 0, w - kStep, h);
    QPainter p(&image_);
    p.drawImage(0, 0, scrolled);
    p.fillRect(w - kStep, 0, kStep, h, Qt::black);
    p.setPen(QPen(kGridColour, 0));
    p.drawLine(w - kStep, 0, w - kStep, h);
    for (int y = kStep; y < h; y += kStep)
        p.drawLine(w - kStep, y, w, y);
    p.setPen(QPen(kTraceColour, 0));
    // In a graph 330 wide this runs from x 324 to 329. The next scroll moves 329 to 324, where the
    // following segment starts, so the trace joins up.
    p.drawLine(w - 6, from_y, w - 1, to_y);
    // The painter must let go of the image before setPixel writes to it directly.
    p.end();
    if (white_ends) {
        for (QPoint end : {QPoint(w - 6, from_y), QPoint(w - 1, to_y)}) {
            if (image_.rect().contains(end))
                image_.setPixel(end, qRgb(255, 255, 255));
        }
    }
}

CIndicatorPanel::CIndicatorPanel(int template_id, int background_id, SlideKind kind,
                                 const char* name)
    : CSkinDialog(template_id, nullptr, Qt::Tool), kind_(kind), name_(name) {
    SetBitmap(background_id);
    setFixedSize(BitmapWidth(), BitmapHeight());
    QPalette look = palette();
    look.setColor(QPalette::Window, kSkinBackColour);
    look.setColor(QPalette::WindowText, kSkinTextColour);
    setPalette(look);
    SetRoundedRegion(25, 25);
    if (kind_ != SlideKind::kCpu)
        setAttribute(Qt::WA_ShowWithoutActivating);
    slide_timer_.setSingleShot(true);
    connect(&slide_timer_, &QTimer::timeout, this, &CIndicatorPanel::SlideStep);
    // A precise timer keeps its phase from one second to the next.
    sample_timer_.setTimerType(Qt::PreciseTimer);
    connect(&sample_timer_, &QTimer::timeout, this, [this] {
        if (sample_timer_.interval() != kSampleMs)
            sample_timer_.setInterval(kSampleMs);
        SampleTick();
    });
}

QLabel* CIndicatorPanel::AddLabel(int id, const char* text, const QRect& place, bool title) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    if (id)
        label->setObjectName(QString::number(id));
    label->setGeometry(place);
    QFont font = title ? SkinFont() : label->font();
    if (!title)
        font.setPointSize(8);
    label->setFont(font);
    label->setAutoFillBackground(false);
    return label;
}

QLabel* CIndicatorPanel::Label(int id) const {
    return findChild<QLabel*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

Box CIndicatorPanel::AnchorBox() const {
    // Right and bottom lie one past the last pixel, unlike QRect::right(): x 100 and width 200
    // give 300, not 299. Without an anchor all four values are 0.
    QRect r = anchor_ ? anchor_->frameGeometry() : QRect();
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

void CIndicatorPanel::StartSlide() {
    own_size_ = size();
    extent_ = kind_ == SlideKind::kMemory ? width() : height();
    offset_ = 0;
    if (kind_ == SlideKind::kCpu && !closing_) {
        Box r = AnchorBox();
        move(r.left, r.bottom - extent_);
    }
    slide_timer_.start(kSlideFirstMs);
    if (!slide_timer_.isActive())
        LogError("Corvane: " + name_ + ": Unable to create timer \n");
    if (!painted_ && !sample_timer_.isActive()) {
        sample_timer_.start(MsToSamplePhase());
        if (!sample_timer_.isActive())
            LogError("Corvane: " + name_ + ": Unable to create timer \n");
    }
}

void CIndicatorPanel::Place(const SlidePlace& p) {
    setFixedSize(p.width, p.height);
    // Inside the screen, wherever the anchor stands: a panel beside a
    // window near the edge moves in over it rather than out of sight.
    QPoint at(p.x, p.y);
    QScreen* on = anchor_ ? anchor_->screen() : screen();
    if (on) {
        const QRect area = on->availableGeometry();
        // Room is kept for the full size even while only part of the panel is out: with the screen
        // ending at 1920 and a panel 400 wide, x is at most 1520. The max is applied last, so a
        // panel larger than the screen is aligned to its left or top edge.
        const int width = std::max(p.width, own_size_.width());
        const int height = std::max(p.height, own_size_.height());
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - width)));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - height)));
    }
    move(at);
}

void CIndicatorPanel::SlideStep() {
    Box r = AnchorBox();
    // The member function hides the namespace's function of the same name, hence the qualifier.
    Place(indicators::SlideStep(kind_, r, closing_, offset_, extent_, own_size_.width(),
                                own_size_.height()));
    if (!closing_ && !isVisible()) {
        show();
        if (kind_ == SlideKind::kCpu)
            activateWindow();
    }
    // Out from behind the anchor: the anchors stay above the panel.
    for (QWidget* a = anchor_; a; a = qobject_cast<CIndicatorPanel*>(a)
                                          ? static_cast<CIndicatorPanel*>(a)->anchor()
                                          : nullptr)
        a->raise();
    offset_ = AdvanceOffset(offset_, extent_);
    if (extent_ >= offset_) {
        slide_timer_.start(kSlideStepMs);
        return;
    }
    if (closing_)
        hide();
    // True for the memory panel when opening (false != true) and for the others when closing (true
    // != false). It comes after the hide, so the receiver finds a closed panel already hidden.
    if (closing_ != (kind_ == SlideKind::kMemory) && notify_)
        notify_(*this);
}

void CIndicatorPanel::SnapToAnchor() {
    QSize own = own_size_.isValid() ? own_size_ : size();
    Place(indicators::SnapToAnchor(kind_, AnchorBox(), own.width(), own.height()));
    show();
}

void CIndicatorPanel::Refresh() {
    // Before the first paint there is nothing on screen to renew; paintEvent will draw the graph
    // as it then stands.
    if (painted_)
        repaint();
}

void CIndicatorPanel::paintEvent(QPaintEvent* event) {
    if (!painted_) {
        FirstPaint();
        painted_ = true;
    }
    CSkinDialog::paintEvent(event);
    QPainter painter(this);
    PaintMeter(painter);
}

}  // namespace cv::indicators
