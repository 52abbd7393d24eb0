// cvctl logs, run from a temporary install folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "logs/log_dates.h"
#include "tests/support/temp_dir.h"

namespace cv::logs {
namespace {

namespace fs = std::filesystem;

// Copies cvctl and two of its libraries into a fresh folder with an empty log folder beside them.
// The command line names only the registry and session folders, so the logs are found through the
// place cvctl runs from.
class CvctlLogs : public ::testing::Test {
  protected:
    CvctlLogs() {
        for (const char* f : {"cvctl", "libcv_platform.so", "libCv_Utils.so"})
            fs::copy_file(fs::path(CV_TEST_DIST_DIR) / f, fs::path(install_.path()) / f);
        ::mkdir(install_.File("log").c_str(), 0755);
    }

    // Output and exit code of "cvctl logs ARGS", in a shell that may limit
    // cvctl first.
    std::pair<std::string, int> Run(const std::string& args, const std::string& limit = "") {
        // The limit comes first and brings its own separator, so the shell applies it to itself
        // and cvctl inherits it. Error output is dropped; only standard output is compared.
        std::string cmd = limit + "CV_REGISTRY_DIR=" + registry_.path() +
                          " CV_SESSION_DIR=" + session_.path() + " " + install_.File("cvctl") +
                          " logs " + args + " 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        // Reads to the end before pclose, because a child with much output would otherwise block
        // on a full pipe or lose its reader.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int status = ::pclose(p);
        // -1 marks a shell that did not exit normally and cannot be confused with a real exit
        // code, which lies between 0 and 255.
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    test::TempDir install_, registry_, session_;
};

TEST_F(CvctlLogs, RowsNewestFirstTabSeparated) {
    // No date can be passed to cvctl, so the file names follow the local clock. An argument of 1
    // covers today and the day before.
    LogDate today = LocalToday();
    LogDate yesterday = today.DaysBefore(1);
    install_.Write("log/" + yesterday.FileStem() + ".log",
                   "23:59:59\tDENY\tTCP\tIN\t10.0.0.7:3312\t192.168.0.2:139\tSystem\r\n");
    install_.Write("log/" + today.FileStem() + ".log",
                   "00:00:01\tALLOW\tUDP\tOUT\t10.0.0.1\t10.0.0.2:53\t/usr/bin/dig\r\n");
    auto [out, code] = Run("traffic 1");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, today.ColumnText() +
                       "\t00:00:01\tALLOW\tUDP\tOUT\t10.0.0.1\t \t10.0.0.2\t53\t/usr/bin/dig\n" +
                       yesterday.ColumnText() +
                       "\t23:59:59\tDENY\tTCP\tIN\t10.0.0.7\t3312\t192.168.0.2\t139\tSystem\n");

    install_.Write("log/event.log", today.SortText() + "\t10:00:00\tIndicators are opened.\n");
    EXPECT_EQ(Run("event").first, today.ColumnText() + "\t10:00:00\tIndicators are opened.\n");
    // No security log was written, and a missing log gives empty output.
    EXPECT_EQ(Run("security").first, "");
}

TEST_F(CvctlLogs, AHugeLogIsStreamedInBoundedMemoryWithoutACopy) {
    // 300 MB of zeros between two lines (a sparse file): more than cvctl
    // may take, and one overlong line without a line feed.
    LogDate today = LocalToday();
    std::string path = install_.Write("log/" + today.FileStem() + ".log",
                                      "00:00:01\tALLOW\tUDP\tOUT\t10.0.0.1\t10.0.0.2:53\t/a\r\n");
    // The leading line feed ends the run of zeros, which makes it one overlong line that must not
    // appear in the output.
    const std::string last = "\n23:59:59\tDENY\tTCP\tIN\t10.0.0.7:1\t10.0.0.2:2\t/b\r\n";
    ASSERT_EQ(::truncate(path.c_str(), 300 << 20), 0);
    {
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fwrite(last.data(), 1, last.size(), f);
        std::fclose(f);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const char* limit = "";  // the sanitizers' shadow memory needs more address space
#else
    // The unit is KiB: 262144 KiB are 256 MiB of address space, less than the 300 MiB file, so
    // cvctl can neither map nor hold it whole.
    const char* limit = "ulimit -v 262144; ";
#endif
    auto [out, code] = Run("traffic 1", limit);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, today.ColumnText() +
                       "\t23:59:59\tDENY\tTCP\tIN\t10.0.0.7\t1\t10.0.0.2\t2\t/b\n" +
                       today.ColumnText() +
                       "\t00:00:01\tALLOW\tUDP\tOUT\t10.0.0.1\t \t10.0.0.2\t53\t/a\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(install_.File("log")))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{today.FileStem() + ".log"}) << "no copy is left";
}

TEST_F(CvctlLogs, UsageErrors) {
    // Kinds are given without ".log", the number of days must be a number above 0, and nothing may
    // follow it.
    for (const char* args : {"", "traffic.log", "audit", "event 0", "event x", "event 1 2"})
        EXPECT_EQ(Run(args).second, 2) << args;
}

}  // namespace
}  // namespace cv::logs
