/*
 * Computes the meters' numbers and positions without touching a window. OnTick advances the shared
 * tick counter, then runs Update for the outbound and the inbound graph, each of which stores its
 * rate, scale and count as the start of the next trace segment. The slide functions keep no state:
 * the caller carries the offset from AdvanceOffset to SlideStep.
 */
#include "core/indicators/meter_rules.h"

#include <cstdio>

namespace cv::indicators {

std::string ScaleLabel(int32_t scale) {
    // The meter counts frames each second: the label says so.
    char text[32];
    if (scale < 1000)
        std::snprintf(text, sizeof text, "%d/s", scale);
    else
        std::snprintf(text, sizeof text, "%dk/s", scale / 1000);
    return text;
}

TrafficStep TrafficMeter::Update(TrafficGraph& g, uint32_t count) {
    const int64_t h = kGraphHeight;
    // Counters wrap at 32 bits; the rate is the difference as the int32 it is.
    int32_t rate = static_cast<int32_t>(count - static_cast<uint32_t>(g.last_count));
    // A rescale comes on the fifth tick, or at once when the rate exceeds the scale last drawn.
    // The reset to 0 by the outbound graph also satisfies this test for the inbound one, so both
    // rescale in that tick. A rate of 1500 selects 10000; a negative rate keeps the old scale.
    if (tick_counter_ % 5 == 0 || g.previous_scale < rate) {
        if (rate > 10000)
            g.scale = 100000;
        else if (rate > 1000)
            g.scale = 10000;
        else if (rate > 100)
            g.scale = 1000;
        else if (rate >= 0)
            g.scale = 100;
        tick_counter_ = 0;
    }
    current_total_ += rate;
    TrafficStep step;
    step.rate = rate;
    step.count = static_cast<int32_t>(count);
    step.scale_label = ScaleLabel(g.scale);
    // Using the previous scale makes the segment start exactly where the last one ended, even
    // after a rescale. The 64-bit h keeps the products from overflowing. A rate of 250 at scale
    // 1000 gives 100 - 25 - 1 = 74.
    step.from_y = static_cast<int>(h - g.previous_rate * h / g.previous_scale - 1);
    step.to_y = static_cast<int>(h - rate * h / g.scale - 1);
    g.previous_rate = rate;
    g.previous_scale = g.scale;
    g.last_count = static_cast<int32_t>(count);
    return step;
}

TrafficMeter::Tick TrafficMeter::OnTick(uint32_t sent, uint32_t received) {
    ++tick_counter_;
    Tick tick;
    tick.out = Update(out_, sent);
    tick.in = Update(in_, received);
    tick.current_total = current_total_;
    current_total_ = 0;
    return tick;
}

int PercentY(int value, int height) {
    return height - value * height / 100 - 1;
}

// Keeps shares of 100 and above within two digits: 250 shows as 50, while 100 and 200 show as 99
// instead of 0.
int IdleDisplay(int idle) {
    if (idle < 100)
        return idle;
    if (idle == 100)
        return 99;
    int rest = idle % 100;
    return rest == 0 ? 99 : rest;
}

int BarSplit(int left, int right, int percent) {
    return left + (right - left) * percent / 100;
}

// With bottom 500 and extent 200, opening moves y from 299 at offset 0 to 500 at offset 201, and
// closing runs the same way back.
SlidePlace SlideStep(SlideKind kind, const Box& r, bool closing, int offset, int extent,
                     int own_width, int own_height) {
    switch (kind) {
        case SlideKind::kTraffic:
            return {r.left, closing ? r.bottom - offset : r.bottom + offset - extent - 1,
                    r.width() - 1, own_height};
        case SlideKind::kMemory:
            return {closing ? r.right - offset : r.right + offset - extent - 1, r.top, own_width,
                    own_height};
        case SlideKind::kCpu:
            return {r.left, closing ? r.bottom - offset : r.bottom + offset - extent - 1, own_width,
                    own_height};
    }
    return {};
}

// Equals the opening SlideStep at offset == extent, so the two must be changed together.
SlidePlace SnapToAnchor(SlideKind kind, const Box& r, int own_width, int own_height) {
    switch (kind) {
        case SlideKind::kTraffic:
            return {r.left, r.bottom - 1, r.width() - 1, own_height};
        case SlideKind::kMemory:
            return {r.right - 1, r.top, own_width, own_height};
        case SlideKind::kCpu:
            return {r.left, r.bottom - 1, own_width, own_height};
    }
    return {};
}

// For extent 20 the offsets run 0, 9, 18, 20, 21. The caller has to stop at extent + 1, because a
// further call returns extent again.
int AdvanceOffset(int offset, int extent) {
    if (offset == extent)
        return offset + 1;
    if (extent - offset > 8)
        return offset + 9;
    return extent;
}

}  // namespace cv::indicators
