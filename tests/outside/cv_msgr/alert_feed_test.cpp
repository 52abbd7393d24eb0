// The messenger's feed on a security.log the test writes: only High and
// Medium lines appended after the start, complete lines only, and a file
// that appears, is cut or is replaced by a rewrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "outside/cv_msgr/alert_feed.h"
#include "tests/support/temp_dir.h"

namespace cv::msgr {
namespace {

// Only the priority and the attempt vary; the date, addresses and closing line feed are fixed, so
// tests can cut the text at known positions.
std::string Line(int priority, const std::string& attempt) {
    return "26/12/19-10:00:01.250000 [**] " + attempt +
           " [**] Attempted Recon [**] Priority: " + std::to_string(priority) +
           " [**] TCP [**] 10.0.0.7:3312 [**] 192.168.0.2:22\n";
}

class Log {
  public:
    std::string path() const { return dir_.File("security.log"); }
    void Append(const std::string& text) const {
        std::ofstream(path(), std::ios::app | std::ios::binary) << text;
    }
    // A rewrite of the file beside it, renamed over it (as a prune does).
    void Replace(const std::string& text) const {
        // The text is complete before the rename, so the path changes to a different file in one
        // step and a reader never finds it half written.
        dir_.Write("security.log.new", text);
        ASSERT_EQ(std::rename(dir_.File("security.log.new").c_str(), path().c_str()), 0);
    }
    // Unlike Replace, this keeps the same file and only drops its contents.
    void Cut() const { ASSERT_EQ(::truncate(path().c_str(), 0), 0); }

  private:
    test::TempDir dir_;
};

// Each call uses up what it returns: asking again without a new append gives an empty list.
std::vector<std::string> Attempts(AlertFeed& feed) {
    std::vector<std::string> out;
    for (const Alert& a : feed.TakeNew())
        out.push_back(a.attempt);
    return out;
}

using Names = std::vector<std::string>;

TEST(AlertFeed, HighAndMediumLinesWrittenAfterTheStart) {
    Log log;
    log.Append(Line(1, "old"));
    AlertFeed feed(log.path());
    EXPECT_EQ(Attempts(feed), Names{});
    log.Append(Line(1, "high") + Line(3, "low") + Line(2, "medium") + "no markers\n" +
               Line(7, "unknown"));
    EXPECT_EQ(Attempts(feed), (Names{"high", "medium"}));
    EXPECT_EQ(Attempts(feed), Names{});

    // A line still being written waits for its line feed.
    const std::string next = Line(2, "split");
    // Forty characters reach just past the attempt and its closing marker, so the name is already
    // there but the priority is not. Nothing may be reported yet, and the full line must then come
    // exactly once.
    log.Append(next.substr(0, 40));
    EXPECT_EQ(Attempts(feed), Names{});
    log.Append(next.substr(40));
    EXPECT_EQ(Attempts(feed), Names{"split"});
}

TEST(AlertFeed, APartLineAtTheStartIsNotRead) {
    Log log;
    const std::string line = Line(1, "half");
    // The first 50 characters already hold the word "half", and they are in the file before the
    // feed starts. The line is still reported whole once finished, so the feed has to begin after
    // the last line feed and not at the end of the file.
    log.Append(Line(1, "old") + line.substr(0, 50));
    AlertFeed feed(log.path());
    log.Append(line.substr(50));
    EXPECT_EQ(Attempts(feed), Names{"half"});
}

TEST(AlertFeed, AFileThatAppearsLaterIsReadFromItsStart) {
    Log log;
    AlertFeed feed(log.path());
    EXPECT_EQ(Attempts(feed), Names{});
    log.Append(Line(1, "first"));
    EXPECT_EQ(Attempts(feed), Names{"first"});
}

TEST(AlertFeed, ACutFileIsNewAndARewriteIsOld) {
    Log log;
    log.Append(Line(1, "a") + Line(1, "b"));
    AlertFeed feed(log.path());
    // The feed is not asked between the cut and the append, so it meets a file that already has
    // text again but is shorter than before. One line has replaced two, and that line must count
    // as new.
    log.Cut();
    log.Append(Line(2, "after the cut"));
    EXPECT_EQ(Attempts(feed), Names{"after the cut"});

    // The second line was never reported, yet it must stay silent: everything in a replaced file
    // counts as old, and only what is appended to it later is news.
    log.Replace(Line(2, "after the cut") + Line(1, "kept by the rewrite"));
    EXPECT_EQ(Attempts(feed), Names{});
    log.Append(Line(1, "after the rewrite"));
    EXPECT_EQ(Attempts(feed), Names{"after the rewrite"});
}

TEST(AlertFeed, TheAlertsFieldsAndTexts) {
    Log log;
    AlertFeed feed(log.path());
    log.Append(Line(1, "TCP SYN port scan") +
               "26/12/19-23:59:58.5 [**] ICMP echo request [**] Misc Activity [**] Priority: 2 "
               "[**] ICMP [**] 10.77.0.2 [**] 10.77.0.1\n");
    std::vector<Alert> alerts = feed.TakeNew();
    ASSERT_EQ(alerts.size(), 2u);
    const Alert& a = alerts[0];
    // The logged 26/12/19-10:00:01.250000 turns into month, day and four-digit year, and the time
    // loses its fraction.
    EXPECT_EQ(a.date, "12/19/2026");
    EXPECT_EQ(a.time, "10:00:01");
    EXPECT_EQ(a.attempt, "TCP SYN port scan");
    EXPECT_EQ(a.type, "Attempted Recon");
    EXPECT_EQ(a.severity, "High");
    EXPECT_EQ(a.protocol, "TCP");
    EXPECT_EQ(a.source, "10.0.0.7:3312");
    EXPECT_EQ(a.destination, "192.168.0.2:22");
    EXPECT_EQ(AlertSummary(a), "High alert: TCP SYN port scan");
    EXPECT_EQ(AlertBody(a),
              "Attempted Recon, TCP from 10.0.0.7:3312 to 192.168.0.2:22 at "
              "10:00:01 on 12/19/2026");
    EXPECT_EQ(alerts[1].severity, "Medium");
    // ICMP lines have no ports, so the address must come through alone, without surrounding
    // blanks.
    EXPECT_EQ(alerts[1].source, "10.77.0.2");
    EXPECT_EQ(alerts[1].destination, "10.77.0.1");
}

}  // namespace
}  // namespace cv::msgr
