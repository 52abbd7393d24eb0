/*
 * Turns a memory snapshot into text labels, two split bars and a scrolling load graph. SampleTick
 * does the reading: it fills the labels, works out where each bar changes colour, and hands the
 * load to Update, which extends the graph and asks for a repaint. PaintMeter only draws the stored
 * splits and image, so a repaint between ticks never reads memory again. FirstPaint clears the
 * graph and enters a zero as its first value.
 */
#include "gui/indicators/ram_meter.h"

#include <QLabel>
#include <QPainter>

#include "gui/indicators/indicator_ids.h"
#include "skin/skin_ids.h"

namespace cv::indicators {

namespace {
const QRect kFreeBar(QPoint(25, 25), QPoint(399, 44));
const QRect kLoadBar(QPoint(25, 65), QPoint(399, 84));
const QPoint kGraph{25, 105};
// kBarRight is one past the last bar pixel: a QRect built from two points includes both corners,
// so each bar covers x 25 to 399.
constexpr int kBarLeft = 25, kBarRight = 400;
const QColor kBarUsed{90, 4, 0};
const QColor kBarRest{173, 60, 41};

QString Mb(uint64_t bytes) {
    return QString::number(Megabytes(bytes)) + " MB";
}
}  // namespace

RAMMeter::RAMMeter(Source source)
    : CIndicatorPanel(kRamTemplate, skin_id::kRamMeterBackground, SlideKind::kMemory, "RAMMeter"),
      source_(std::move(source)),
      free_split_(kBarLeft),
      load_split_(kBarLeft) {
    AddLabel(1045, "RAM Meter", {25, 3, 200, 20}, true);
    AddLabel(0, "0%", {2, 28, 22, 14});
    AddLabel(1008, "100%", {403, 28, 34, 14});
    AddLabel(0, "Free RAM", {25, 47, 80, 16});
    AddLabel(1011, "0 MB", {105, 47, 90, 16});
    AddLabel(1012, "0", {300, 47, 60, 16})->setAlignment(Qt::AlignRight);
    AddLabel(0, "%", {364, 47, 20, 16});
    AddLabel(0, "Memory Loaded", {25, 87, 100, 16});
    AddLabel(1000, "0", {300, 87, 60, 16})->setAlignment(Qt::AlignRight);
    AddLabel(0, "%", {364, 87, 20, 16});
    AddLabel(1009, "MB", {359, 105, 78, 16});
    AddLabel(0, "0 MB", {359, 252, 78, 16});
    AddLabel(0, "Total", {170, 278, 110, 16});
    AddLabel(0, "Available Memory", {290, 278, 120, 16});
    struct Row {
        const char* caption;
        int total, available, y;
    };
    for (Row r : {Row{"Physical Memory", 1001, 1002, 296}, Row{"Virtual Memory", 1003, 1004, 312},
                  Row{"Kernel Memory", 1005, 1006, 328}}) {
        AddLabel(0, r.caption, {28, r.y, 130, 16});
        AddLabel(r.total, "0", {170, r.y, 110, 16});
        AddLabel(r.available, "0", {290, r.y, 120, 16});
    }
}

void RAMMeter::FirstPaint() {
    graph_.Clear();
    Update(0);
}

void RAMMeter::Update(int value) {
    const int h = graph_.image().height();
    graph_.Advance(PercentY(previous_, h), PercentY(value, h), true);
    // Stored after the strip is drawn, so the next strip starts at the height where this one
    // ended.
    previous_ = value;
    Refresh();
}

void RAMMeter::SampleTick() {
    // An unset source or a failed reading gives a default MemoryStatus, so the labels and bars are
    // still rewritten instead of keeping old figures.
    MemoryStatus m = source_ ? source_().value_or(MemoryStatus{}) : MemoryStatus{};
    Label(1011)->setText(Mb(m.available_physical));
    Label(1012)->setText(QString::number(100 - m.load));
    Label(1000)->setText(QString::number(m.load));
    Label(1001)->setText(Mb(m.total_physical));
    Label(1002)->setText(Mb(m.available_physical));
    Label(1003)->setText(Mb(m.total_virtual));
    Label(1004)->setText(Mb(m.available_virtual));
    Label(1005)->setText(Mb(m.total_page_file));
    Label(1006)->setText(Mb(m.available_page_file));
    free_split_ = BarSplit(kBarLeft, kBarRight, 100 - m.load);
    load_split_ = BarSplit(kBarLeft, kBarRight, m.load);
    Label(1009)->setText(Mb(m.total_physical));
    // Comes last because Update asks for the repaint, which must find both new splits.
    Update(m.load);
}

void RAMMeter::PaintMeter(QPainter& painter) {
    for (auto [bar, split] : {std::pair{kFreeBar, free_split_}, std::pair{kLoadBar, load_split_}}) {
        // The split is the first pixel of the second colour. At 25 this rectangle has no width and
        // the rest fills the bar; at 400 the second one has none.
        painter.fillRect(QRect(QPoint(bar.left(), bar.top()), QPoint(split - 1, bar.bottom())),
                         kBarUsed);
        painter.fillRect(QRect(QPoint(split, bar.top()), bar.bottomRight()), kBarRest);
    }
    painter.drawImage(kGraph, graph_.image());
}

}  // namespace cv::indicators
