// The traffic graphs' scales and points, the percent graphs, the idle
// display, the memory bars and the slide steps.
#include "core/indicators/meter_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace cv::indicators {
namespace {

TEST(TrafficMeterTest, RatesRescaleAtOnceAndBothGraphsTogether) {
    TrafficMeter m;
    m.Update(m.out(), 0);
    m.Update(m.in(), 0);
    // A second of 150 outbound frames: 1000 at once, and the inbound graph
    // rescales in the same tick.
    m.in().scale = m.in().previous_scale = 1000;
    // Outbound 150 exceeds 100 and moves up to 1000; inbound 20 fits 100 and comes down from the
    // 1000 set above, without waiting for the fifth tick.
    TrafficMeter::Tick t = m.OnTick(150, 20);
    EXPECT_EQ(t.out.rate, 150);
    EXPECT_EQ(t.out.scale_label, "1k/s");
    EXPECT_EQ(t.in.scale_label, "100/s");
    EXPECT_EQ(t.current_total, 170);
    EXPECT_EQ(t.out.from_y, 99);
    // Height 100, with y growing downwards: 150 of 1000 is 15 pixels, so the point is at 100 - 15
    // - 1 = 84. A rate of 0 lies at 99, where this line starts.
    EXPECT_EQ(t.out.to_y, 100 - 150 * 100 / 1000 - 1);
    EXPECT_EQ(t.in.to_y, 100 - 20 - 1);
    // The rescale restarts the counter.
    EXPECT_EQ(m.tick_counter(), 0);
}

// A scale includes its own top: 100 stays on 100/s and reaches -1, one pixel above the graph,
// while 101 moves to 1k/s, where 101 * 100 / 1000 is cut to 10 and gives 89. Beyond the largest
// scale the point just goes further up.
TEST(TrafficMeterTest, ScaleByRate) {
    struct Case {
        int32_t rate;
        const char* label;
        int to_y;
    } cases[] = {
        {0, "100/s", 99},    {100, "100/s", -1},    {101, "1k/s", 89},        {1000, "1k/s", -1},
        {1001, "10k/s", 89}, {10001, "100k/s", 89}, {250000, "100k/s", -151},  // above the top:
                                                                               // clipped
    };
    for (const Case& c : cases) {
        TrafficMeter m;
        // A new meter counts from 0, so the first count is itself the rate.
        TrafficStep s = m.Update(m.out(), static_cast<uint32_t>(c.rate));
        EXPECT_EQ(s.scale_label, c.label) << c.rate;
        EXPECT_EQ(s.to_y, c.to_y) << c.rate;
    }
}

TEST(TrafficMeterTest, ScaleComesDownOnlyEveryFifthTick) {
    TrafficMeter m;
    uint32_t count = 0;
    std::vector<std::string> labels;
    for (int second = 0; second < 6; ++second) {
        // OnTick takes running totals, not rates: 5000, 5010, 5020 and so on give rates of 5000,
        // 10, 10.
        count += second == 0 ? 5000 : 10;
        labels.push_back(m.OnTick(count, 0).out.scale_label);
    }
    // 5000 at once; the quiet seconds keep 10k/s until the tick counter
    // reaches 5 (it restarted at the rescale).
    EXPECT_EQ(labels,
              (std::vector<std::string>{"10k/s", "10k/s", "10k/s", "10k/s", "10k/s", "100/s"}));
}

TEST(TrafficMeterTest, CountsAcrossTheWrapOfThe32BitCounter) {
    TrafficMeter m;
    // Only sets the base for the next update; its own rate is not looked at.
    m.Update(m.out(), 0xFFFFFFF0u);
    // The unsigned 32-bit difference survives the wrap: 16 counts up to zero and 16 beyond it make
    // 32.
    EXPECT_EQ(m.Update(m.out(), 0x10u).rate, 32);
}

TEST(MeterRulesTest, PercentsIdleAndBars) {
    EXPECT_EQ(PercentY(0, 150), 149);
    EXPECT_EQ(PercentY(100, 150), -1);
    EXPECT_EQ(PercentY(-1, 150), 150);  // no figure: just below the graph
    EXPECT_EQ(PercentY(37, 160), 160 - 59 - 1);
    // Values of 100 and more occur because the idle share counts all processors. The results fit
    // the remainder by 100, except that 100 and 300 show 99 instead of 0.
    for (auto [idle, shown] : {std::pair{42, 42}, {99, 99}, {100, 99}, {250, 50}, {300, 99}})
        EXPECT_EQ(IdleDisplay(idle), shown) << idle;
    // The split lies between the two ends: 375 * 63 / 100 is cut to 236, and 25 + 236 = 261. For
    // 37 it is 25 + 138 = 163.
    EXPECT_EQ(BarSplit(25, 400, 63), 261);
    EXPECT_EQ(BarSplit(25, 400, 37), 163);
}

TEST(SlideTest, NinePixelsAStepEndingOnTheFinalPlace) {
    std::vector<int> offsets;
    int offset = 0;
    const int extent = 30;
    // The step after 27 would be 36 and is held at 30, so the final place is drawn; from there the
    // offset goes to 31, which ends the loop.
    while (extent >= offset) {
        offsets.push_back(offset);
        offset = AdvanceOffset(offset, extent);
    }
    EXPECT_EQ(offsets, (std::vector<int>{0, 9, 18, 27, 30}));
    EXPECT_EQ(offset, 31);
}

// Opening starts with the panel one pixel inside the anchor's edge and adds the offset: for
// traffic, 380 - 309 - 1 = 70, then 379 at offset 309. Closing counts back from the edge: 380 - 9
// = 371.
TEST(SlideTest, PlacesOfTheThreePanels) {
    const Box r{100, 50, 650, 380};  // the anchor: 550 x 330
    struct Case {
        SlideKind kind;
        bool closing;
        int offset;
        SlidePlace place;
    } cases[] = {
        {SlideKind::kTraffic, false, 0, {100, 380 - 309 - 1, 549, 309}},
        {SlideKind::kTraffic, false, 309, {100, 379, 549, 309}},
        {SlideKind::kTraffic, true, 9, {100, 371, 549, 309}},
        {SlideKind::kMemory, false, 437, {649, 50, 437, 351}},
        {SlideKind::kMemory, true, 0, {650, 50, 437, 351}},
        {SlideKind::kCpu, false, 18, {100, 380 + 18 - 310 - 1, 437, 310}},
        {SlideKind::kCpu, true, 310, {100, 70, 437, 310}},
    };
    for (const Case& c : cases) {
        // Traffic's own width of 557 is not used for its place: it takes the anchor's width less
        // one, 549.
        int own_w = c.kind == SlideKind::kTraffic ? 557 : 437;
        int own_h = c.kind == SlideKind::kTraffic ? 309 : c.kind == SlideKind::kMemory ? 351 : 310;
        // The memory panel slides sideways, so its path is its width; the other two move
        // vertically by their height.
        int extent = c.kind == SlideKind::kMemory ? own_w : own_h;
        SlidePlace p = SlideStep(c.kind, r, c.closing, c.offset, extent, own_w, own_h);
        EXPECT_EQ(p.x, c.place.x);
        EXPECT_EQ(p.y, c.place.y);
        EXPECT_EQ(p.width, c.place.width);
        EXPECT_EQ(p.height, c.place.height);
        // The last opening step is the snapped place.
        if (!c.closing && c.offset == extent) {
            SlidePlace snap = SnapToAnchor(c.kind, r, own_w, own_h);
            EXPECT_EQ(snap.x, p.x);
            EXPECT_EQ(snap.y, p.y);
        }
    }
}

}  // namespace
}  // namespace cv::indicators
