// The processor samplers against fixture /proc folders and the live system.
#include "core/indicators/processor_sampler.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv::indicators {
namespace {

// A /proc with a stat of two processors and process 42.
class FixtureProc {
  public:
    // The values are sums over both processors. The cpu0 and cpu1 lines matter only by their
    // number, which tells the sampler to divide by two.
    void Stat(uint64_t user, uint64_t system, uint64_t idle, uint64_t iowait) {
        dir_.Write("stat", "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
                               std::to_string(idle) + " " + std::to_string(iowait) +
                               " 0 0 0 0 0\ncpu0 1 0 1 1 0 0 0 0 0 0\ncpu1 1 0 1 1 0 0 0 0 0 0\n"
                               "intr 1\nctxt 5\n");
    }
    // The name holds a space, so splitting the line at blanks from its start would shift the
    // fields and misread both times.
    void Process(uint64_t utime, uint64_t stime) {
        std::filesystem::create_directories(dir_.File("42"));
        dir_.Write("42/stat", "42 (gnome shell) S 1 42 42 0 -1 4194304 100 0 0 0 " +
                                  std::to_string(utime) + " " + std::to_string(stime) +
                                  " 0 0 20 0 1 0 100 0 0\n");
    }
    // Removes the whole folder, as the kernel does when a process ends.
    void NoProcess() { std::filesystem::remove_all(dir_.File("42")); }
    const std::string& root() const { return dir_.path(); }

  private:
    test::TempDir dir_;
};

TEST(ProcessorSamplerTest, ParsesTheCpuLineAndProcessTimes) {
    auto t = ParseProcStat("cpu  10 2 30 400 50 6 7 8 9 10\ncpu0 1\ncpu1 1\ncpu2 1\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->idle, 450u);
    // The last two fields, 9 and 10, are left out of the total, since adding them would count
    // guest time twice.
    EXPECT_EQ(t->total, 10u + 2 + 30 + 400 + 50 + 6 + 7 + 8);  // guest time is in user time
    EXPECT_EQ(t->processors, 3);
    EXPECT_FALSE(ParseProcStat("intr 1\n"));
    // The name itself contains closing brackets, so fields count from the last one: 123 + 45 =
    // 168. The next line ends before the time fields and gives no result.
    EXPECT_EQ(ParseProcessTime("7 (a) b) c) R 1 1 1 0 -1 0 0 0 0 0 123 45 0 0"), 168u);
    EXPECT_FALSE(ParseProcessTime("7 (cut) R 1"));
}

// Load is the busy part of all ticks: 50 of 200 is 25, and 1 of 200 is 0.5, rounded up to 1. Idle
// and process shares are measured against one processor's 100 ticks, so 150 idle ticks give 150,
// and 340 - 300 gives 40.
TEST(ProcessorSamplerTest, FiguresOverOneInterval) {
    struct Case {
        const char* name;
        ProcessorSampler::Kind kind;
        uint64_t user0, idle0, user1, idle1;  // ticks of all processors
        uint64_t proc0, proc1;
        int expected;
    } cases[] = {
        // 200 ticks pass (100 per processor), 150 of them idle.
        {"load", ProcessorSampler::Kind::kTotalLoad, 1000, 5000, 1050, 5150, 0, 0, 25},
        {"load rounds", ProcessorSampler::Kind::kTotalLoad, 0, 0, 1, 199, 0, 0, 1},
        {"all idle", ProcessorSampler::Kind::kTotalLoad, 0, 0, 0, 200, 0, 0, 0},
        // The idle share counts every processor: 150 idle ticks in 100.
        {"idle share", ProcessorSampler::Kind::kIdle, 1000, 5000, 1050, 5150, 0, 0, 150},
        {"process share", ProcessorSampler::Kind::kProcess, 1000, 5000, 1050, 5150, 300, 340, 40},
        // Counters that wrapped at 2^64 still give the interval.
        {"load across a wrap", ProcessorSampler::Kind::kTotalLoad, ~uint64_t{0} - 49, 100, 100, 150,
         0, 0, 75},
    };
    for (const Case& c : cases) {
        FixtureProc proc;
        proc.Stat(c.user0, 0, c.idle0, 0);
        proc.Process(c.proc0, 0);
        ProcessorSampler sampler(c.kind, proc.root(), [] { return std::optional<pid_t>(42); });
        // A sample needs an earlier one to measure from, so the first stores the counters and
        // reports 0.
        EXPECT_EQ(sampler.Sample(), 0) << c.name << ": the first sample";
        // For the wrap case, user time goes from 2^64 - 50 to 100, which is 150 ticks; with 50
        // idle ticks that is 150 of 200, or 75.
        proc.Stat(c.user1, 0, c.idle1, 0);
        proc.Process(c.proc1, 0);
        EXPECT_EQ(sampler.Sample(), c.expected) << c.name;
    }
}

TEST(ProcessorSamplerTest, IowaitIsIdleAndACounterGoingBackIsNoTime) {
    FixtureProc proc;
    proc.Stat(100, 100, 1000, 500);
    ProcessorSampler load(ProcessorSampler::Kind::kTotalLoad, proc.root());
    load.Sample();
    proc.Stat(150, 150, 1050, 550);  // 200 ticks, 100 idle or waiting
    EXPECT_EQ(load.Sample(), 50);
    // Idle and iowait together fall from 1600 to 1590. Taken as an unsigned difference that would
    // be a huge idle time; it must count as none, which leaves a load of 100.
    proc.Stat(250, 150, 1050, 540);  // iowait went back 10 ticks
    EXPECT_EQ(load.Sample(), 100);
}

TEST(ProcessorSamplerTest, AMissingProcessHasNoShare) {
    FixtureProc proc;
    proc.Stat(0, 0, 0, 0);
    std::optional<pid_t> pid;
    // The finder captures pid by reference, so assigning it later makes the process appear to the
    // same sampler.
    ProcessorSampler shell(ProcessorSampler::Kind::kProcess, proc.root(), [&] { return pid; });
    EXPECT_EQ(shell.Sample(), 0);
    proc.Stat(100, 0, 100, 0);
    EXPECT_EQ(shell.Sample(), 0) << "no process";
    pid = 42;
    proc.Process(500, 0);
    proc.Stat(200, 0, 200, 0);
    // Without this rule the 500 ticks used before the process was found would be charged to this
    // interval.
    EXPECT_EQ(shell.Sample(), 0) << "a process just found has no interval yet";
    proc.Process(600, 0);
    proc.Stat(300, 0, 300, 0);
    // 200 ticks passed over two processors, 100 for each, and the process used 600 - 500 = 100.
    EXPECT_EQ(shell.Sample(), 100);  // 100 ticks in 100 ticks of one processor
    proc.NoProcess();
    proc.Stat(400, 0, 400, 0);
    EXPECT_EQ(shell.Sample(), 0) << "the process ended";
}

TEST(ProcessorSamplerTest, LiveProcessTimeIsTheProcessesOwn) {
    // Burn some processor time, then compare /proc/self/stat with the clock.
    volatile uint64_t x = 0;
    // The volatile counter keeps the compiler from dropping the loop, so there is time to measure.
    for (uint64_t i = 0; i < 200000000; ++i)
        x = x + i;
    timespec own{};
    // Taken right before the file is read, so that both figures cover nearly the same time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    ASSERT_TRUE(f);
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    auto ticks = ParseProcessTime(std::string(buf, n));
    ASSERT_TRUE(ticks);
    double seconds = static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    double clock = static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) / 1e9;
    // The file counts whole ticks, usually 10 ms, with user and system time cut separately, so an
    // exact match cannot be expected.
    EXPECT_NEAR(seconds, clock, 0.03);
    auto stat = ParseProcStat([] {
        std::FILE* s = std::fopen("/proc/stat", "r");
        // Files in /proc report no useful size, so a large buffer is filled and then cut to what
        // was read. If the file cannot be opened the text is empty and the assertion below fails.
        std::string t(65536, '\0');
        t.resize(s ? std::fread(t.data(), 1, t.size(), s) : 0);
        if (s)
            std::fclose(s);
        return t;
    }());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->processors, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    ProcessorSampler live(ProcessorSampler::Kind::kTotalLoad);
    live.Sample();
    // Follows the first sample at once, so few or no ticks may have passed and only the range can
    // be checked.
    int load = live.Sample();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

}  // namespace
}  // namespace cv::indicators
