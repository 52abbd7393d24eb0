/*
 * Samples processor use on the panel's timer and shows it as three numbers and a scrolling graph.
 * The first paint takes the idle and shell samplers' first readings and lays out the graph; a tick
 * sets the label texts and hands the total load to Update, which draws the next strip and
 * refreshes the panel. previous_ carries the last value from one strip to the next, so the trace
 * is continuous.
 */
#include "gui/indicators/cpu_meter.h"

#include <unistd.h>
#include <QLabel>
#include <QPainter>

#include "core/indicators/desktop_shell.h"
#include "gui/indicators/indicator_ids.h"
#include "skin/skin_ids.h"

namespace cv::indicators {

namespace {
const QPoint kGraph{25, 70};
}

ProcessorSamplers::ProcessorSamplers()
    : shell(ProcessorSampler::Kind::kProcess, "/proc",
            [] { return FindDesktopShell("/proc", getuid()); }) {}

CPUMeter::CPUMeter(ProcessorSamplers samplers)
    : CIndicatorPanel(kCpuTemplate, skin_id::kCpuMeterBackground, SlideKind::kCpu, "CPUMeter"),
      samplers_(std::move(samplers)) {
    AddLabel(1048, "CPU Meter", {25, 4, 200, 20}, true);
    struct Row {
        const char* caption;
        int id, y;
    };
    for (Row r : {Row{"CPU Usage", 1000, 28}, Row{"System Idle Process", 1001, 46},
                  Row{"I Explorer Usage", 1002, 230}}) {
        AddLabel(0, r.caption, {25, r.y, 150, 16});
        AddLabel(r.id, "0", {180, r.y, 50, 16})->setAlignment(Qt::AlignRight);
        AddLabel(0, "%", {234, r.y, 20, 16});
    }
    AddLabel(0, "100 %", {359, 70, 60, 16});
    AddLabel(0, "0 %", {359, 206, 60, 16});
}

void CPUMeter::FirstPaint() {
    // The idle and shell samplers start here, the total at the first tick.
    samplers_.idle.Sample();
    samplers_.shell.Sample();
    graph_.Clear();
    // Draws a first flat strip at zero. The base class marks the panel painted only after this
    // method returns, so the Refresh inside Update causes no repaint during the paint event.
    Update(0);
}

void CPUMeter::Update(int value) {
    const int h = graph_.image().height();
    graph_.Advance(PercentY(previous_, h), PercentY(value, h), false);
    previous_ = value;
    Refresh();
}

void CPUMeter::SampleTick() {
    int load = samplers_.total.Sample();
    Label(1000)->setText(QString::number(load) + " ");
    Label(1001)->setText(QString::number(IdleDisplay(samplers_.idle.Sample())) + " ");
    Label(1002)->setText(QString::number(samplers_.shell.Sample()) + " ");
    Update(load);
}

void CPUMeter::PaintMeter(QPainter& painter) {
    painter.drawImage(kGraph, graph_.image());
}

}  // namespace cv::indicators
