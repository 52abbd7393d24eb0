/*
 * These tests run whole loads on a temporary install folder and check the rows, the calls a sink
 * receives and what is left on disk. A load works on a copy of the log made in the log folder,
 * taken under a lock from the session folder, and reads the live file when no copy can be made.
 * The fixture builds the folders and locks, fixes the current day at 2006/01/02 and offers helpers
 * to write logs and list the folder. Other tests stop a load midway or hold its lock to see that
 * it ends early and cleans up.
 */
#include "logs/log_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/object_names.h"
#include "logs/log_files.h"
#include "platform/lock_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv::logs {
namespace {

namespace fs = std::filesystem;

// An install folder with a log folder, and a session folder with the locks.
class LoaderTest : public ::testing::Test {
  protected:
    // The members are built before this body runs, so both folders exist when the log folder and
    // the two lock files are made in them.
    LoaderTest() {
        ::mkdir(install_.File("log").c_str(), 0755);
        LockFile::Create(kTrafficLockName, session_.path());
        LockFile::Create(kSecurityLockName, session_.path());
    }

    // Days counts back from the fixed day and includes the day reached: 1 covers 2006/01/01 and
    // 2006/01/02, 5 reaches back to 2005/12/28.
    LoadOptions Options(LogKind kind, int days) const {
        return {install_.path(), session_.path(), kind, days, today_};
    }
    void WriteLog(const std::string& name, const std::string& text) const {
        install_.Write("log/" + name, text);
    }
    // Directory iteration has no fixed order, so the names are sorted before a test compares them.
    std::vector<std::string> LogFolder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(install_.File("log")))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Newest first, as the viewer shows them: "DATE TIME ...".
    static std::vector<std::string> Shown(const LogRows& rows, int columns = 3) {
        std::vector<std::string> out;
        // The index is unsigned, so the test comes before the decrement: the body sees size - 1
        // down to 0, and an empty set ends the loop at once.
        for (size_t i = rows.size(); i-- > 0;) {
            std::string s;
            // A separator is added before an empty column too, so "no tab at all" with two empty
            // columns shows with two blanks at its end.
            for (int c = 0; c < columns; ++c)
                s += (c ? " " : "") + std::string(rows.Column(i, c));
            out.push_back(s);
        }
        return out;
    }
    // True when another process can take the lock at once.
    bool LockIsFree(const char* name) const {
        // The exit code carries the answer back from the child: 0 when it got the lock, 1 when
        // not.
        auto child = test::ChildProcess::Fork([&] {
            bool busy = false;
            return LockFile::TryTake(name, session_.path(), busy) ? 0 : 1;
        });
        return child.Wait() == 0;
    }

    test::TempDir install_, session_;
    LogDate today_{2006, 1, 2};
};

// The file name gives the date, the line just the time. One day back takes the files of 01/01 and
// 01/02 with three rows; two days add 12/31 and make four.
TEST_F(LoaderTest, TrafficOfTheLastDaysNewestFirstDatedByFile) {
    WriteLog("20051231.log", "23:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\told\r\n");
    WriteLog("20060101.log", "23:59:59\tDENY\tUDP\tIN\t1.1.1.1\t2.2.2.2:2\tlate\r\n");
    // The last line has no line end yet, as when a writer is still busy with it, and makes no row.
    WriteLog("20060102.log",
             "00:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tfirst\n"
             "00:00:05\tCLOSED\tTCP\t*\t1.1.1.1:1\t2.2.2.2:2\tsecond\n"
             "00:00:09\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tpartial");
    LogRows rows = LoadAllRows(Options(LogKind::kTraffic, 1));
    EXPECT_EQ(Shown(rows),
              (std::vector<std::string>{"01/02/2006 00:00:05 CLOSED", "01/02/2006 00:00:00 ALLOW",
                                        "01/01/2006 23:59:59 DENY"}));
    // Row 0 is the oldest, the "late" line of 01/01. Its first address has no port, so column 6
    // holds a single blank.
    EXPECT_EQ(rows.Column(0, 6), " ");
    EXPECT_EQ(LoadAllRows(Options(LogKind::kTraffic, 2)).size(), 4u);
    // The copy of today's file is gone.
    EXPECT_EQ(LogFolder(),
              (std::vector<std::string>{"20051231.log", "20060101.log", "20060102.log"}));
}

// Five days back from 2006/01/02 is 2005/12/28, so the range spans two years and dates must not be
// compared by month and day alone. The event line without a tab has no date to check and keeps its
// place between its neighbours.
TEST_F(LoaderTest, SecurityAndEventAcrossTheYearEnd) {
    WriteLog("security.log",
             "05/12/27-10:00:00.1 [**]old[**]t[**] 1 [**]TCP[**]a:1[**]b:2\r\n"
             "05/12/28-10:00:00.1 [**]kept[**]t[**] 2 [**]TCP[**]a:1[**]b:2\r\n"
             "06/01/02-10:00:00.1 [**]newest[**]t[**] 3 [**]TCP[**]a:1[**]b:2\r\n");
    WriteLog("event.log",
             "2005/12/27\t10:00:00\tgone\n2005/12/29\t10:00:00\tshown\nno tab at all\n"
             "2006/01/01\t09:00:00\tnew year\n");
    EXPECT_EQ(Shown(LoadAllRows(Options(LogKind::kSecurity, 5))),
              (std::vector<std::string>{"01/02/2006 10:00:00 newest", "12/28/2005 10:00:00 kept"}));
    EXPECT_EQ(Shown(LoadAllRows(Options(LogKind::kEvent, 5))),
              (std::vector<std::string>{"01/01/2006 09:00:00 new year", "no tab at all  ",
                                        "12/29/2005 10:00:00 shown"}));
    EXPECT_EQ(LogFolder(), (std::vector<std::string>{"event.log", "security.log"}));
}

TEST_F(LoaderTest, NoLogFolderGivesEmptyViews) {
    fs::remove_all(install_.File("log"));
    for (LogKind k : {LogKind::kEvent, LogKind::kTraffic, LogKind::kSecurity})
        EXPECT_TRUE(LoadAllRows(Options(k, 10)).empty());
}

// The progress numbers count lines, not rows, and run on across files. The first file has three
// lines with an empty one among them, so it gives 2 rows at 3; the second adds one line and gives
// 1 row at 4, which equals the total announced at the start.
TEST_F(LoaderTest, ReportsCountsAndProgressInOrder) {
    WriteLog("20060101.log", "a\tb\n\nc\td\n");
    WriteLog("20060102.log", "e\tf\n");
    // Joining the calls into one string lets a single comparison check their order as well as
    // their numbers.
    struct Record : LoadSink {
        std::string events;
        void Started(uint64_t total) override { events += "start " + std::to_string(total) + ";"; }
        void FileOpened() override { events += "open;"; }
        void Rows(LogRows rows, uint64_t read) override {
            events += "rows " + std::to_string(rows.size()) + " at " + std::to_string(read) + ";";
        }
        void FileClosed() override { events += "close;"; }
    } sink;
    std::atomic<bool> stop{false};
    // Three days back also covers 12/30 and 12/31. Those days have no file, and they cause no open
    // or close call.
    EXPECT_TRUE(LogLoader(Options(LogKind::kTraffic, 3)).Run(sink, stop));
    EXPECT_EQ(sink.events, "start 4;open;rows 2 at 3;close;open;rows 1 at 4;close;");
}

// A stop at any moment ends the load without a further row, leaves no copy
// behind and no lock taken.
TEST_F(LoaderTest, StopEndsTheLoadAndCleansUp) {
    WriteLog("20060102.log", "12:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tp\r\n");
    // Sets the stop flag from inside the load, after the file is opened and before its first row
    // is delivered. That hits the same moment on every run, with no second thread or timing.
    struct StopWhenOpened : LoadSink {
        std::atomic<bool>* stop;
        void Started(uint64_t) override {}
        void FileOpened() override { stop->store(true); }
        void Rows(LogRows, uint64_t) override { ADD_FAILURE() << "a row after the stop"; }
        void FileClosed() override { ADD_FAILURE() << "the stopped file was read to its end"; }
    } sink;
    std::atomic<bool> stop{false};
    // The sink writes through this pointer during the run, so it must be set first.
    sink.stop = &stop;
    // Run returns false for a stopped load and true for one that went to its end.
    EXPECT_FALSE(LogLoader(Options(LogKind::kTraffic, 0)).Run(sink, stop));
    EXPECT_EQ(LogFolder(), (std::vector<std::string>{"20060102.log"}));
    EXPECT_TRUE(LockIsFree(kTrafficLockName));
}

// While someone else holds the security lock the loader waits for it, and a
// stop ends that wait: nothing is read, nothing is left behind.
TEST_F(LoaderTest, StopWhileTheLockIsHeldElsewhere) {
    WriteLog("security.log", "06/01/02-10:00:00.1 [**]a[**]t[**] 1 [**]TCP[**]a:1[**]b:2\n");
    // The lock must stay held until Run has returned, or the copy could go on and the load would
    // start after all.
    auto held = LockFile::Take(kSecurityLockName, session_.path());
    ASSERT_TRUE(held);
    struct Nothing : LoadSink {
        // A stop during the wait for the lock must come before the total is announced, so this
        // call alone counts as a failure.
        void Started(uint64_t) override { ADD_FAILURE(); }
        void FileOpened() override {}
        void Rows(LogRows, uint64_t) override {}
        void FileClosed() override {}
    } sink;
    std::atomic<bool> stop{false};
    // Run blocks this thread while it waits, so the stop has to come from another one. The loop
    // has no time limit: it relies on the copy's file being created before the lock is waited for.
    std::thread stopper([&] {
        // Once the copy waits, the only file of the folder besides the log
        // is the (empty) copy; stop then.
        while (LogFolder().size() < 2)
            std::this_thread::yield();
        stop = true;
    });
    EXPECT_FALSE(LogLoader(Options(LogKind::kSecurity, 5)).Run(sink, stop));
    // The thread uses the fixture and the local flag, so it must end before they go.
    stopper.join();
    EXPECT_EQ(LogFolder(), (std::vector<std::string>{"security.log"}));
}

TEST_F(LoaderTest, ACopyThatFailsReadsTheLiveFile) {
    // No lock files: the copy is made without them. A log folder without
    // write access: no copy at all, the live file is read.
    test::TempDir no_locks;
    WriteLog("security.log", "06/01/02-10:00:00.1 [**]live[**]t[**] 1 [**]TCP[**]a:1[**]b:2\n");
    // One day back from 2006/01/02 still covers the line's date, so an empty result would mean
    // that the file was not read.
    LoadOptions o = Options(LogKind::kSecurity, 1);
    o.lock_dir = no_locks.path();
    EXPECT_EQ(LoadAllRows(o).size(), 1u);
    // Root may write whatever the mode bits say, so this half runs for other users alone. Mode
    // 0555 still lets files be listed and read but none be created; 0755 is put back so that the
    // folder can be changed again.
    if (::geteuid() != 0) {
        ::chmod(install_.File("log").c_str(), 0555);
        EXPECT_EQ(Shown(LoadAllRows(o)), (std::vector<std::string>{"01/02/2006 10:00:00 live"}));
        ::chmod(install_.File("log").c_str(), 0755);
    }
    EXPECT_EQ(LogFolder(), (std::vector<std::string>{"security.log"}));
}

}  // namespace
}  // namespace cv::logs
