/*
 * Exercises logging through a shared library that is located at run time, both when it works and
 * when it is absent, broken or lacks an export. The fixture collects what is posted to the main
 * window, so a failed call shows up as one entry in posted_ and a good call as none. Tests that
 * need a working service copy the library into a temporary folder and then read the log files
 * written beside that copy.
 */
#include "platform/log_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/main_window_message.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

struct Posted {
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
};

class LogServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The receiver captures this, so TearDown has to clear it before the fixture goes away.
        SetMainWindowReceiver([this](unsigned m, uintptr_t w, intptr_t l) {
            std::lock_guard lock(mutex_);
            posted_.push_back({m, w, l});
        });
    }
    void TearDown() override {
        SetMainWindowReceiver({});
        SetLogServiceLibraryForTest("");
    }
    // A copy of the service in a folder of its own, so its log lands there.
    std::string InstallService(const test::TempDir& dir) {
        std::string lib = dir.File("libCv_Utils.so");
        std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so", lib);
        return lib;
    }
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

// Two calls give two posts: a failure to load is reported again each time, not just the first
// time.
TEST_F(LogServiceTest, MissingLibraryPostsReport50OncePerCall) {
    SetLogServiceLibraryForTest("libCv_Utils_absent.so");
    LogError("Corvane: DriverInterface: Error in opening filter driver. \n");
    LogEvent("One filter rule is added to Firewall.");
    ASSERT_EQ(posted_.size(), 2u);
    for (const auto& p : posted_) {
        EXPECT_EQ(p.msg, kWmErrorReport);
        EXPECT_EQ(p.wparam, 0u);
        EXPECT_EQ(p.lparam, 50);
    }
}

TEST_F(LogServiceTest, MissingExportPostsReport50) {
    test::TempDir dir;
    SetLogServiceLibraryForTest(InstallService(dir));
    // The library loads here, but it has no function of this name, and that is reported with the
    // same 50 as a missing library.
    CallLogService("LogWarning", "x");
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].lparam, 50);
}

// The library stays loaded between calls, yet one removed or broken since the
// last call fails the next one, and one put back works again.
TEST_F(LogServiceTest, ALibraryGoneSinceTheLastCallPostsReport50AtTheNextCall) {
    // Each round logs three times around one swap of the file: first is written, second fails,
    // third is written again.
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken" : "removed");
        test::TempDir dir;
        std::string lib = InstallService(dir);
        SetLogServiceLibraryForTest(lib);
        LogEvent("first");
        EXPECT_TRUE(posted_.empty());
        // Removing the file before writing the broken one gives a new file, so the library still
        // mapped from the first call is not overwritten in place.
        std::filesystem::remove(lib);
        if (broken)
            dir.Write("libCv_Utils.so", "not a library");
        LogEvent("second");
        ASSERT_EQ(posted_.size(), 1u);
        EXPECT_EQ(posted_[0].lparam, 50);
        // copy_file refuses an existing target, so the broken file has to go first. In the removed
        // round there is nothing to delete, which is no error.
        std::filesystem::remove(lib);
        InstallService(dir);
        LogEvent("third");
        EXPECT_EQ(posted_.size(), 1u);
        // The whole file must match, so this also proves that second was lost and not written
        // later.
        std::regex lines(R"(\d{4}/\d{2}/\d{2}\t\d{2}:\d{2}:\d{2}\tfirst\n)"
                         R"(\d{4}/\d{2}/\d{2}\t\d{2}:\d{2}:\d{2}\tthird\n)");
        EXPECT_TRUE(std::regex_match(dir.Read("log/event.log"), lines))
            << dir.Read("log/event.log");
        // posted_ lives across both rounds, and each expects to start from none.
        posted_.clear();
    }
}

TEST_F(LogServiceTest, ObserversSeeTheExactMessage) {
    SetLogServiceLibraryForTest("libCv_Utils_absent.so");
    std::vector<std::string> seen;
    {
        // The observer gets the text even though no library can be loaded, with its final line
        // feed untouched. It stops at the end of this block, so the later call goes unseen.
        ScopedLogObserver observer(
            [&](const std::string& fn, const std::string& msg) { seen.push_back(fn + "|" + msg); });
        LogError("Corvane : ParseRule: keyword FROM is missing.\n");
    }
    LogError("after");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "LogError|Corvane : ParseRule: keyword FROM is missing.\n");
}

TEST_F(LogServiceTest, ServiceWritesEventAndErrorLines) {
    test::TempDir dir;
    SetLogServiceLibraryForTest(InstallService(dir));
    LogEvent("One filter rule is added to Firewall.");
    // A record is one line with tab-separated fields, so the tab and the line feed inside the text
    // come out as spaces, and the line feeds at the end do not add empty lines.
    LogError("Corvane: DriverInterface: bad\tthing\nhere \n\n");
    EXPECT_TRUE(posted_.empty());
    std::regex event(
        R"(\d{4}/\d{2}/\d{2}\t\d{2}:\d{2}:\d{2}\tOne filter rule is added to Firewall\.\n)");
    EXPECT_TRUE(std::regex_match(dir.Read("log/event.log"), event)) << dir.Read("log/event.log");
    std::regex error(
        R"(\d{4}/\d{2}/\d{2}\t\d{2}:\d{2}:\d{2}\tCorvane: DriverInterface: bad thing here \n)");
    EXPECT_TRUE(std::regex_match(dir.Read("log/error.log"), error)) << dir.Read("log/error.log");
}

TEST_F(LogServiceTest, ConcurrentAppendsNeverInterleave) {
    test::TempDir dir;
    std::string lib = InstallService(dir);
    SetLogServiceLibraryForTest(lib);
    const std::string text(3000, 'x');
    auto writer = [&] {
        for (int i = 0; i < 50; ++i)
            LogEvent(text.c_str());
    };
    std::vector<test::ChildProcess> children;
    // The parent logs nothing before it forks, so in each child three threads race through the
    // very first call too.
    for (int p = 0; p < 2; ++p)
        children.push_back(test::ChildProcess::Fork([&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back(writer);
            for (auto& t : threads)
                t.join();
            return 0;
        }));
    for (auto& c : children)
        EXPECT_EQ(c.Wait(), 0);
    std::istringstream in(dir.Read("log/event.log"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // The text holds no tab, so what follows the last one is the message. A torn or mixed line
        // would differ in length or content.
        ASSERT_EQ(line.substr(line.rfind('\t') + 1), text);
    }
    // 2 processes with 3 threads of 50 calls each make 300 lines, so none may be lost either.
    EXPECT_EQ(lines, 2 * 3 * 50);
}

}  // namespace
}  // namespace cv
