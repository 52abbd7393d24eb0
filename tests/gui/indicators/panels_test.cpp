// The three panels offscreen: their controls and texts, one tick of each
// graph, and the slide order as the main window drives it.
#include <gtest/gtest.h>

#include <QScreen>
#include <algorithm>

#include <QLabel>

#include "gui/indicators/indicator_group.h"
#include "tests/gui/shell/shell_fixture.h"

namespace cv::indicators {
namespace {

using test::ProcessEventsUntil;

// Controls carry their number as object name, so the lookup works per panel: 1048 is one label in
// the traffic panel and another in the processor panel. A missing control gives a readable text
// instead of a null pointer, so the comparison fails and names the id.
std::string Text(QWidget& panel, int id) {
    auto* label = panel.findChild<QLabel*>(QString::number(id));
    return label ? label->text().toStdString() : "(no control " + std::to_string(id) + ")";
}

// For labels checked by their wording alone. The match is exact, spaces included: "Total Packets
// :" would not be found as "Total Packets:".
bool HasStatic(QWidget& panel, const char* text) {
    for (QLabel* l : panel.findChildren<QLabel*>()) {
        if (l->text() == text)
            return true;
    }
    return false;
}

// A fixed sample whose figures agree with each other: 5040 of 8000 MB free is 63 %, which leaves
// the load of 37. The shift by 20 turns MB into bytes.
MemoryStatus Memory37() {
    MemoryStatus m;
    m.load = 37;
    m.total_physical = uint64_t{8000} << 20;
    m.available_physical = uint64_t{5040} << 20;
    m.total_page_file = uint64_t{2048} << 20;
    m.available_page_file = uint64_t{1024} << 20;
    m.total_virtual = uint64_t{1} << 47;
    m.available_virtual = (uint64_t{1} << 47) - (uint64_t{200} << 20);
    return m;
}

// An adapter name but no device list at all (nullopt). This is not the same as an empty list,
// which the last test of this file uses.
CaptureDeviceSource NoDevices() {
    return {[] { return std::optional<std::string>("eth0"); },
            [] { return std::optional<std::vector<capture::CaptureDevice>>(); }};
}

TEST(PanelsTest, ControlsAndTexts) {
    // The source yields no figures and no tick is run in this test, so the texts below are the
    // ones the panels start with.
    RAMMeter ram([] { return std::optional<MemoryStatus>(); });
    TrafficMeterServices traffic_services;
    traffic_services.devices = NoDevices();
    ZedivirAduzi traffic(traffic_services);
    CPUMeter cpu;
    struct Case {
        QWidget* panel;
        int id;
        const char* text;
    } cases[] = {
        {&traffic, 1048, "TRAFFIC Meter"},
        {&traffic, 1046, "Out Bound Traffic"},
        {&traffic, 1047, "In Bound Traffic"},
        {&traffic, 5005, "100"},
        {&traffic, 5006, "100"},
        {&traffic, 5007, "IP Address"},
        {&traffic, 5004, "0:0:0:0"},
        {&traffic, 1050, "Summary"},
        {&traffic, 5000, "0"},
        {&traffic, 5001, "0"},
        {&traffic, 5003, "0"},
        {&traffic, 1049, "Current"},
        {&traffic, 5002, "0"},
        {&traffic, 5008, "0"},
        {&traffic, 5009, "0"},
        {&ram, 1045, "RAM Meter"},
        {&ram, 1011, "0 MB"},
        {&ram, 1012, "0"},
        {&ram, 1000, "0"},
        {&ram, 1008, "100%"},
        {&ram, 1009, "MB"},
        {&ram, 1001, "0"},
        {&ram, 1002, "0"},
        {&ram, 1003, "0"},
        {&ram, 1004, "0"},
        {&ram, 1005, "0"},
        {&ram, 1006, "0"},
        {&cpu, 1048, "CPU Meter"},
        {&cpu, 1000, "0"},
        {&cpu, 1001, "0"},
        {&cpu, 1002, "0"},
    };
    // The failure text names the panel as well as the id, because ids such as 1000 and 1048 occur
    // in more than one panel.
    for (const Case& c : cases)
        EXPECT_EQ(Text(*c.panel, c.id), c.text)
            << c.panel->objectName().toStdString() << " " << c.id;
    for (const char* s : {"Total Packets :", "Sent :", "Received :", "0/s"})
        EXPECT_TRUE(HasStatic(traffic, s)) << s;
    for (const char* s : {"Memory Loaded", "Total", "Available Memory", "%", "0%", "0 MB",
                          "Free RAM", "Physical Memory", "Virtual Memory", "Kernel Memory"})
        EXPECT_TRUE(HasStatic(ram, s)) << s;
    for (const char* s :
         {"100 %", "0 %", "CPU Usage", "System Idle Process", "I Explorer Usage", "%"})
        EXPECT_TRUE(HasStatic(cpu, s)) << s;
    EXPECT_EQ(traffic.objectName(), "164");
    EXPECT_EQ(ram.objectName(), "162");
    EXPECT_EQ(cpu.objectName(), "165");
    EXPECT_EQ(cpu.findChild<QLabel*>("1048")->font().family(), SkinFont().family());
    EXPECT_EQ(traffic.palette().color(QPalette::Window), QColor(132, 20, 16));
    EXPECT_EQ(traffic.palette().color(QPalette::WindowText), QColor(240, 220, 0));
}

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kTrace = qRgb(246, 236, 40);
const QRgb kGrid = qRgb(200, 0, 0);

TEST(PanelsTest, OneTickOfTheMemoryGraphAndBars) {
    RAMMeter ram([] { return std::optional<MemoryStatus>(Memory37()); });
    ram.grab();  // the first paint: grid, one update with 0
    // A reference, not a copy: the checks after SampleTick read the advanced picture through the
    // same name.
    const QImage& g = ram.graph().image();
    EXPECT_EQ(g.pixel(329, 159), kWhite);
    EXPECT_EQ(g.pixel(0, 5), kGrid);
    EXPECT_EQ(g.pixel(1, 1), qRgb(0, 0, 0));
    // The load of 37 is scaled to the 160 rows of the graph in whole numbers: 37 * 160 / 100 = 59.
    // The new segment therefore rises 59 rows from the bottom row 159.
    ram.SampleTick();
    EXPECT_EQ(Text(ram, 1000), "37");
    // The free share is the rest of the load: 100 - 37 = 63.
    EXPECT_EQ(Text(ram, 1012), "63");
    EXPECT_EQ(Text(ram, 1011), "5040 MB");
    EXPECT_EQ(Text(ram, 1001), "8000 MB");
    EXPECT_EQ(Text(ram, 1009), "8000 MB");
    EXPECT_EQ(Text(ram, 1005), "2048 MB");
    EXPECT_EQ(Text(ram, 1006), "1024 MB");
    // 2^47 bytes divided by 2^20 is 2^27 = 134217728 MB, so the text needs a calculation in 64
    // bits up to the division.
    EXPECT_EQ(Text(ram, 1003), "134217728 MB");
    EXPECT_EQ(ram.free_split(), 261);
    EXPECT_EQ(ram.load_split(), 163);
    // From (324, 159) to (329, 160 - 59 - 1), both ends white; the first
    // segment scrolled 5 pixels left, its white ends with it.
    EXPECT_EQ(g.pixel(329, 100), kWhite);
    EXPECT_EQ(g.pixel(324, 159), kWhite);
    // The older segment ran from x 324 to 329 and now covers 319 to 324. Column 323 lies inside
    // it, so it has the trace colour, while 319 is its old white start.
    EXPECT_EQ(g.pixel(323, 159), kTrace);
    EXPECT_EQ(g.pixel(319, 159), kWhite);
    // A point inside the new, steep segment: row 130 is 29 of the 59 rows up, so 29 * 5 / 59 =
    // 2.46 columns right of 324, which rounds to 326.
    EXPECT_EQ(g.pixel(326, 130), kTrace);
    QImage shot = ram.grab().toImage();
    // x 100 is below both split values (163 and 261) and x 300 above both, so the two samples take
    // one colour from each side.
    EXPECT_EQ(shot.pixel(100, 30), qRgb(90, 4, 0));
    EXPECT_EQ(shot.pixel(300, 30), qRgb(173, 60, 41));
    // The graph's corner sits at (25, 105) in the panel. This is the white end at (329, 100)
    // again, now seen in the painted panel and not just in the graph's own image.
    EXPECT_EQ(shot.pixel(25 + 329, 105 + 100), kWhite);
}

TEST(PanelsTest, OneTickOfTheCpuGraph) {
    test::TempDir proc;
    // Writes a kernel style stat file: busy goes into the first column (user), idle into the
    // fourth. The cpu0 and cpu1 lines make it a machine with two processors, so 60 busy and 140
    // idle are 200 ticks in total, or 100 for each processor.
    auto stat = [&](int busy, int idle) {
        proc.Write("stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                               " 0 0 0 0 0 0\ncpu0 0\ncpu1 0\n");
    };
    // The file must exist before the first paint, because the idle share is counted from the
    // figures read then.
    stat(0, 0);
    // The samplers read the temporary directory in place of /proc, so the results don't depend on
    // the machine's load. The process sampler finds no process id, which is why 1002 shows 0
    // below.
    CPUMeter cpu(
        ProcessorSamplers(ProcessorSampler(ProcessorSampler::Kind::kTotalLoad, proc.path()),
                          ProcessorSampler(ProcessorSampler::Kind::kIdle, proc.path()),
                          ProcessorSampler(ProcessorSampler::Kind::kProcess, proc.path(),
                                           [] { return std::optional<pid_t>(); })));
    cpu.grab();
    stat(60, 140);  // 100 ticks a processor, 140 idle
    cpu.SampleTick();
    // The total load's first sample is this tick: 0; the idle share is
    // counted since the first paint.
    EXPECT_EQ(Text(cpu, 1000), "0 ");
    EXPECT_EQ(Text(cpu, 1001), "40 ");
    EXPECT_EQ(Text(cpu, 1002), "0 ");
    const QImage& g = cpu.graph().image();
    // A value of 0 is drawn on the bottom row, 150 - 0 - 1 = 149.
    EXPECT_EQ(g.pixel(329, 149), kTrace);  // no white ends here
    EXPECT_EQ(g.pixel(325, 10), kGrid);
    // The counters are running totals, so what counts is the difference to the call before: 160 -
    // 60 = 100 busy and 180 - 140 = 40 idle. 100 of 140 is 71.4 %, shown as 71.
    stat(160, 180);  // 100 busy of 140 ticks
    cpu.SampleTick();
    EXPECT_EQ(Text(cpu, 1000), "71 ");
    // In whole numbers 71 * 150 / 100 is 106, so the trace ends on row 150 - 106 - 1 = 43.
    EXPECT_EQ(g.pixel(329, 150 - 71 * 150 / 100 - 1), kTrace);
}

TEST(PanelsTest, OneTickOfTheTrafficGraphsWithoutACapture) {
    TrafficMeterServices services;
    services.devices = NoDevices();
    ZedivirAduzi traffic(services);
    traffic.CheckAdapter(1);
    traffic.grab();
    // Before this the scale texts read a plain "100", as ControlsAndTexts shows.
    EXPECT_EQ(Text(traffic, 5005), "100/s");
    EXPECT_EQ(Text(traffic, 5006), "100/s");
    traffic.SampleTick();
    // The trailing space tells that the tick has written this text: it starts out as "0".
    EXPECT_EQ(Text(traffic, 5000), "0 ");
    EXPECT_EQ(Text(traffic, 5002), "0");
    for (const MeterGraph* g : {&traffic.out_graph(), &traffic.in_graph()}) {
        // With nothing counted both graphs draw 0 on their bottom row, here 99.
        EXPECT_EQ(g->image().pixel(329, 99), kWhite);
        EXPECT_EQ(g->image().pixel(326, 99), kTrace);
        EXPECT_EQ(g->image().pixel(325, 50), kGrid);
    }
}

// The panels as corvane makes them, with fixed figures and a device list.
shell::CompanionWindows Panels(IndicatorGroup** made, CaptureDeviceSource devices,
                               const ProgramProfile& profile) {
    shell::CompanionWindows windows;
    // The main window calls this after Panels has returned, so the devices and the profile are
    // captured by value. Only made points to a variable of the test, which has to outlive the
    // window's call.
    windows.indicators = [made, devices, profile](QWidget* main) {
        IndicatorServices services;
        services.profile = profile;
        services.traffic.devices = devices;
        services.memory = [] { return std::optional<MemoryStatus>(Memory37()); };
        auto group = std::make_unique<IndicatorGroup>(main, services);
        *made = group.get();
        // Ownership goes to the caller. The pointer left in *made is a plain observer, good only
        // as long as the group lives.
        return group;
    };
    return windows;
}

// The two entries have the indices 0 and 1, so a stored adapter of 2 lies beyond the list.
CaptureDeviceSource TwoDevices() {
    return {[] { return std::optional<std::string>("cvnone0"); },
            [] {
                return std::optional<std::vector<capture::CaptureDevice>>(
                    {{"cvnone0", "", false, ""}, {"cvnone1", "", false, ""}});
            }};
}

class IndicatorOrderTest : public ::testing::Test, public test::ShellFixture {};

TEST_F(IndicatorOrderTest, MemoryFirstThenTrafficAndCpuAndBackTheOtherWay) {
    IndicatorGroup* group = nullptr;
    shell::CCorvaneDlg& main = Start(Panels(&group, TwoDevices(), profile()));
    main.OnCommand(shell::kCmdShow);
    ASSERT_TRUE(group);
    RAMMeter& ram = group->memory();
    ZedivirAduzi& traffic = group->traffic();
    CPUMeter& cpu = group->cpu();

    Click(shell::kIdIndicators);
    EXPECT_TRUE(ram.sliding());
    EXPECT_FALSE(traffic.isVisible() || cpu.isVisible());
    ASSERT_TRUE(ProcessEventsUntil([&] { return ram.isVisible(); }));
    EXPECT_FALSE(traffic.isVisible() || cpu.isVisible()) << "the memory panel comes first";
    // Both halves are tested together: the traffic panel may start only when the memory panel has
    // come to rest.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !ram.sliding() && traffic.sliding(); }));
    EXPECT_TRUE(cpu.sliding());
    // The processor panel hangs on the memory panel, not on the main window, so it needs that
    // panel's final place before it can slide.
    EXPECT_EQ(cpu.anchor(), &ram);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !traffic.sliding() && !cpu.sliding(); }));
    // Beside and below their anchors, moved in where the screen ends.
    const QRect m = main.frameGeometry();
    const QRect area = main.screen()->availableGeometry();
    // QRect::right() is the last column inside, hence the + 1. With columns 0 to 799 and a panel
    // 300 wide, the largest x is 799 + 1 - 300 = 500. std::clamp needs its low bound not above the
    // high one, so a panel must fit into the area.
    auto inside = [&](QPoint at, QSize size) {
        return QPoint(std::clamp(at.x(), area.left(), area.right() + 1 - size.width()),
                      std::clamp(at.y(), area.top(), area.bottom() + 1 - size.height()));
    };
    // The - 1 lets the panel share the main window's last column, so their borders overlap by a
    // pixel.
    EXPECT_EQ(ram.pos(), inside({m.x() + m.width() - 1, m.y()}, ram.size()));
    EXPECT_EQ(traffic.size(), QSize(m.width() - 1, 309));
    EXPECT_EQ(traffic.pos(), inside({m.x(), m.y() + m.height() - 1}, traffic.size()));
    // Reckoned from where the memory panel really stands, after it was moved in, and not from the
    // place it would have had.
    EXPECT_EQ(cpu.pos(), inside({ram.x(), ram.y() + ram.height() - 1}, cpu.size()));

    // The same button closes the panels, in reverse: the two outer ones go first and the memory
    // panel waits until they are gone.
    Click(shell::kIdIndicators);
    EXPECT_TRUE(traffic.sliding() && cpu.sliding());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !traffic.isVisible(); }));
    EXPECT_TRUE(ram.isVisible()) << "the memory panel goes last";
    ASSERT_TRUE(ProcessEventsUntil([&] { return !ram.isVisible() && !ram.sliding(); }));
    EXPECT_FALSE(cpu.isVisible());
    EXPECT_TRUE(TakeBoxes().empty());

    // Open again: the capture and the counters go on, the graphs advanced.
    Click(shell::kIdIndicators);
    // The processor panel slides in the second step, so once it rests the memory panel is in place
    // too.
    ASSERT_TRUE(ProcessEventsUntil([&] { return cpu.isVisible() && !cpu.sliding(); }));
}

// A main window near the screen's right and bottom edges: every panel
// still ends inside the screen.
TEST_F(IndicatorOrderTest, ThePanelsStayInsideTheScreen) {
    IndicatorGroup* group = nullptr;
    shell::CCorvaneDlg& main = Start(Panels(&group, TwoDevices(), profile()));
    main.OnCommand(shell::kCmdShow);
    ASSERT_TRUE(group);
    const QRect screen = main.screen()->availableGeometry();
    // Leaves about 20 pixels to the right and below. The memory panel to the right and the traffic
    // panel underneath would run off the screen if they were not moved in.
    main.move(screen.right() - main.width() - 20, screen.bottom() - main.height() - 20);
    Click(shell::kIdIndicators);
    CPUMeter& cpu = group->cpu();
    ASSERT_TRUE(ProcessEventsUntil([&] { return cpu.isVisible() && !cpu.sliding(); }));
    // The casts give the list one element type. Three pointers to different classes would not form
    // an initializer list.
    for (QWidget* panel : {static_cast<QWidget*>(&group->memory()),
                           static_cast<QWidget*>(&group->traffic()), static_cast<QWidget*>(&cpu)})
        EXPECT_TRUE(screen.contains(panel->frameGeometry())) << panel->objectName().toStdString();
}

TEST_F(IndicatorOrderTest, AnAdapterThatCannotBeUsedIsReported) {
    struct Case {
        const char* name;
        CaptureDeviceSource devices;
        int adapter;
        std::string box;
    } cases[] = {
        {"index beyond the list", TwoDevices(), 2,
         "Set Valid Network Interface Card.\nYou can do it by selecting the Interface Card in "
         "Options."},
        {"no device listed",
         {[] { return std::optional<std::string>("x"); },
          [] { return std::optional<std::vector<capture::CaptureDevice>>({}); }},
         0,
         "Set Valid Network Interface Card.\nYou can do it by selecting the Interface Card in "
         "Options."},
    };
    for (const Case& c : cases) {
        IndicatorGroup* group = nullptr;
        // Stored before Start, so the window and its panels are made with this adapter already
        // set.
        profile().Write(Setting::kAdapter, c.adapter);
        Start(Panels(&group, c.devices, profile()));
        Click(shell::kIdIndicators);
        Pump();
        // Exactly one box is expected in each round, so TakeBoxes also has to clear what the round
        // before has shown.
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{c.box}) << c.name;
        EXPECT_FALSE(group->memory().sliding()) << c.name;
    }
}

}  // namespace
}  // namespace cv::indicators
