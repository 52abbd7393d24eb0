// The memory figures against fixture /proc files and the live system.
#include "core/indicators/memory_status.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv::indicators {
namespace {

// The fixture has both MemFree and MemAvailable, and both VmPeak and VmSize, with different
// values, so reading the wrong line changes a figure.
TEST(MemoryStatusTest, PhysicalMemoryAndSwapAsThePageFile) {
    test::TempDir proc;
    proc.Write("meminfo",
               "MemTotal:        8000000 kB\nMemFree:          500000 kB\n"
               "MemAvailable:    5040000 kB\nBuffers:          100000 kB\n"
               "Cached:          3000000 kB\nSwapTotal:       2097152 kB\n"
               "SwapFree:        1048576 kB\n");
    std::filesystem::create_directories(proc.File("self"));
    proc.Write("self/status", "Name:\tx\nVmPeak:\t  300000 kB\nVmSize:\t  204800 kB\n");
    auto m = ReadMemoryStatus(proc.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->load, 37);  // 2,960,000 of 8,000,000 kB in use
    // Megabytes are cut, not rounded: 8,000,000 / 1024 is 7812.5 and gives 7812; 5,040,000 / 1024
    // is 4921.875 and gives 4921.
    EXPECT_EQ(Megabytes(m->total_physical), 7812);
    EXPECT_EQ(Megabytes(m->available_physical), 4921);
    EXPECT_EQ(Megabytes(m->total_page_file), 2048);
    EXPECT_EQ(Megabytes(m->available_page_file), 1024);
    // The process's current size, VmSize, is what is taken off, in bytes; VmPeak plays no part.
    EXPECT_EQ(m->available_virtual, m->total_virtual - 204800 * 1024);
}

// Free, buffers and cache add up: 100 + 50 + 250 = 400 kB available, so 600 of 1000 kB are in use,
// a load of 60. Missing swap lines mean a page file of 0, but without MemTotal there is no result.
TEST(MemoryStatusTest, WithoutMemAvailableTheCacheCountsAsAvailable) {
    auto m = ParseMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->available_physical, 400u * 1024);
    EXPECT_EQ(m->load, 60);
    EXPECT_EQ(m->total_page_file, 0u);
    EXPECT_FALSE(ParseMeminfo("MemFree: 100 kB\n"));
}

TEST(MemoryStatusTest, LiveFiguresAreTheKernels) {
    auto m = ReadMemoryStatus();
    ASSERT_TRUE(m);
    struct sysinfo s {};
    ASSERT_EQ(sysinfo(&s), 0);
    // sysinfo counts in units of mem_unit bytes, so the product is needed to compare bytes with
    // bytes.
    EXPECT_EQ(m->total_physical, uint64_t{s.totalram} * s.mem_unit);
    EXPECT_EQ(m->total_page_file, uint64_t{s.totalswap} * s.mem_unit);
    EXPECT_GT(m->load, 0);
    EXPECT_LT(m->load, 100);
    EXPECT_GT(m->available_virtual, 0u);
    EXPECT_LT(m->available_virtual, m->total_virtual);
}

}  // namespace
}  // namespace cv::indicators
