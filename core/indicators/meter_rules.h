// The meters' drawing and text rules, apart from any window: the traffic
// graphs' rates and scales, the percent graphs' points, the idle share's
// display, the memory bars' splits, and the three panels' slide steps.
#pragma once

#include <cstdint>
#include <string>

namespace cv::indicators {

// One traffic graph (outbound or inbound).
struct TrafficGraph {
    int32_t last_count = 0;
    int32_t previous_rate = 0;
    int32_t scale = 100;
    int32_t previous_scale = 100;
};

// What one update of a traffic graph draws and shows. The trace runs from
// (w - 6, from_y) to (w - 1, to_y); the points may lie outside the graph.
struct TrafficStep {
    int32_t rate = 0;
    int32_t count = 0;  // the cumulative count shown in the Summary field
    int from_y = 0;
    int to_y = 0;
    std::string scale_label;  // frames a second: "100/s", "1k/s", "10k/s", "100k/s"
};

// The traffic meter's per-second state: both graphs and the shared tick
// counter that drives the periodic rescale.
class TrafficMeter {
  public:
    static constexpr int kGraphHeight = 100;

    struct Tick {
        TrafficStep out;
        TrafficStep in;
        int32_t current_total = 0;
    };

    // The sampling tick: both graphs with the cumulative sent and received
    // counts; the current total is that of this second.
    Tick OnTick(uint32_t sent, uint32_t received);
    // One update of a graph (the first paint runs one with count 0).
    TrafficStep Update(TrafficGraph& graph, uint32_t count);

    TrafficGraph& out() { return out_; }
    TrafficGraph& in() { return in_; }
    int32_t tick_counter() const { return tick_counter_; }

  private:
    TrafficGraph out_;
    TrafficGraph in_;
    int32_t tick_counter_ = 0;
    int32_t current_total_ = 0;
};

std::string ScaleLabel(int32_t scale);

// y of a value in percent on a graph `height` high: h - v * h / 100 - 1.
int PercentY(int value, int height);

// The idle process's share as "System Idle Process" shows it.
int IdleDisplay(int idle);

// A bar's split: left + (right - left) * percent / 100.
int BarSplit(int left, int right, int percent);

// The slides of the indicator panels. Rectangles as left, top, right,
// bottom with right and bottom outside.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

enum class SlideKind {
    kTraffic,  // out of the anchor's bottom edge, as wide as the anchor
    kMemory,   // out of the anchor's right edge
    kCpu,      // out of the anchor's bottom edge, its own width
};

struct SlidePlace {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a panel stands at a step: anchor R, offset, the panel's extent in
// the slide's direction (client width for kMemory, else client height),
// its own window size.
SlidePlace SlideStep(SlideKind kind, const Box& anchor, bool closing, int offset, int extent,
                     int own_width, int own_height);
// An open panel's final place.
SlidePlace SnapToAnchor(SlideKind kind, const Box& anchor, int own_width, int own_height);
// The next offset: +9 while more than 8 remain, then the rest, then one more.
int AdvanceOffset(int offset, int extent);

}  // namespace cv::indicators
