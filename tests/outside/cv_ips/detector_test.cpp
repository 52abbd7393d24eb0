// Recorded captures through the detector at each level give exactly the
// expected security.log lines, which the log viewer's reader reads whole.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "capture/helper_protocol.h"
#include "common/object_names.h"
#include "logs/log_lines.h"
#include "outside/cv_ips/capture.h"
#include "platform/lock_file.h"
#include "tests/outside/cv_ips/ipv4_frames.h"
#include "tests/support/temp_dir.h"

namespace cv::ips {
namespace {

using frames::Build;
using frames::Frame;
using frames::Ip;

// This is the one address the tests hand to the detector as this machine's own, so a frame's
// direction follows from whether its source or its destination equals it.
constexpr uint32_t kLocal = Ip(192, 168, 0, 2);
constexpr uint32_t kAttacker = Ip(10, 0, 0, 7);
constexpr uint32_t kServer = Ip(10, 0, 0, 9);

// 2026/12/18 22:00:00 UTC; the tests run in UTC.
constexpr int64_t kBase = 1797631200;

// Writes the frames in the order given, always to the same name in `dir`, so a second call
// replaces the earlier capture. The dead pcap handle captures nothing; it only supplies the link
// type and snapshot length for the file header.
std::string WriteCapture(const test::TempDir& dir, const std::vector<Frame>& frames) {
    std::string path = dir.File("capture.pcap");
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    EXPECT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (const Frame& f : frames) {
        std::string bytes = Build(f);
        pcap_pkthdr h{};
        h.ts.tv_sec = f.sec;
        // These 250 microseconds are the ".000250" in every expected log line.
        h.ts.tv_usec = 250;
        // Equal lengths mark the packet as captured whole, with nothing cut off.
        h.caplen = h.len = static_cast<bpf_u_int32>(bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &h,
                  reinterpret_cast<const u_char*>(bytes.data()));
    }
    // Closing the dumper flushes the packets to disk, so it has to come before anyone opens the
    // returned path.
    pcap_dump_close(dumper);
    pcap_close(dead);
    return path;
}

class DetectorTest : public ::testing::Test {
  protected:
    // The expected lines hold clock times, so the zone is fixed before any log is written; tzset
    // makes the C library take up the changed variable. The lock file must exist as well, because
    // SecurityLog::Append fails without it.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(LockFile::Create(kSecurityLockName, dir_.path()));
    }

    // The log the capture writes at `level`, from a fresh file. The same
    // capture through the live capture's filter writes the same log.
    std::string Run(const std::vector<Frame>& frames, int level) {
        std::string capture = WriteCapture(dir_, frames);
        std::string text = Inspect(capture, level);
        EXPECT_EQ(Inspect(Filtered(capture), level), text) << "through the filter";
        return text;
    }
    std::string Inspect(const std::string& capture, int level) {
        // Run inspects twice in one directory and a test may call Run many times, so the old log
        // has to go before each inspection or its lines would add up. On the first call there is
        // nothing to remove, and that result is ignored.
        std::remove(dir_.File("security.log").c_str());
        SecurityLog log(dir_.File("security.log"), dir_.path());
        std::string error;
        EXPECT_TRUE(InspectCaptureFile(capture, level, {kLocal}, log, error)) << error;
        return dir_.Read("security.log");
    }
    // The packets of a capture that pass the capture helper's "intrusion" filter.
    std::string Filtered(const std::string& capture) {
        std::string path = dir_.File("filtered.pcap");
        char err[PCAP_ERRBUF_SIZE];
        pcap_t* in = pcap_open_offline(capture.c_str(), err);
        bpf_program program{};
        // The program is compiled against the opened capture because the filter code depends on
        // its link type. The netmask matters only to broadcast tests, hence the unknown value.
        EXPECT_EQ(pcap_compile(in, &program, capture::FilterExpression("intrusion")->c_str(), 1,
                               PCAP_NETMASK_UNKNOWN),
                  0);
        pcap_dumper_t* out = pcap_dump_open(in, path.c_str());
        pcap_pkthdr* h;
        const u_char* bytes;
        // A result of 1 means one packet was read; the end of the file gives a negative value and
        // ends the loop. The header and bytes belong to libpcap and last only until the next read,
        // so they are written out at once, with their own timestamps.
        while (pcap_next_ex(in, &h, &bytes) == 1) {
            if (pcap_offline_filter(&program, h, bytes))
                pcap_dump(reinterpret_cast<u_char*>(out), h, bytes);
        }
        pcap_dump_close(out);
        pcap_freecode(&program);
        pcap_close(in);
        return path;
    }

    test::TempDir dir_;
};

// Time and source port both advance by one per SYN, so a log line shows which packet raised the
// alert: the fifth carries second 04 and port 40004.
std::vector<Frame> Syns(uint32_t src, uint16_t port, int count, int64_t sec = kBase) {
    std::vector<Frame> v;
    for (int i = 0; i < count; ++i)
        v.push_back({sec + i, src, kLocal, 6, static_cast<uint16_t>(40000 + i), port, tcp::kSyn});
    return v;
}

struct Case {
    const char* name;
    std::function<std::vector<Frame>()> frames;
    // The levels tried are 1 to 3, so 4 means that no level reports the case.
    int from_level;  // the lowest level that reports it
    std::string line;
};

// Compares the entire log, not just a matching line, so an extra or repeated alert fails too. Six
// Remote Desktop attempts, for example, must still give one line, stamped with the fifth, and
// three backdoor SYNs one line, stamped with the first.
TEST_F(DetectorTest, EachAlertKindAtEachLevel) {
    const std::vector<Case> cases = {
        {"ssh attempts", [] { return Syns(kAttacker, 22, 5); }, 1,
         "26/12/18-22:00:04.000250 [**] Repeated SSH login attempts [**] Attempted User "
         "Privilege Gain [**] Priority: 1 [**] TCP [**] 10.0.0.7:40004 [**] 192.168.0.2:22\n"},
        {"four ssh attempts", [] { return Syns(kAttacker, 22, 4); }, 4, ""},
        {"rdp attempts", [] { return Syns(kAttacker, 3389, 6); }, 1,
         "26/12/18-22:00:04.000250 [**] Repeated Remote Desktop login attempts [**] Attempted "
         "User Privilege Gain [**] Priority: 1 [**] TCP [**] 10.0.0.7:40004 [**] "
         "192.168.0.2:3389\n"},
        {"backdoor", [] { return Syns(kAttacker, 31337, 3); }, 1,
         "26/12/18-22:00:00.000250 [**] Back Orifice backdoor access attempt [**] Trojan "
         "Activity [**] Priority: 1 [**] TCP [**] 10.0.0.7:40000 [**] 192.168.0.2:31337\n"},
        {"smb probe", [] { return Syns(kAttacker, 445, 2); }, 2,
         "26/12/18-22:00:00.000250 [**] SMB probe [**] Attempted Information Leak [**] "
         "Priority: 2 [**] TCP [**] 10.0.0.7:40000 [**] 192.168.0.2:445\n"},
        {"snmp probe",
         [] {
             return std::vector<Frame>{{kBase, kAttacker, kLocal, 17, 5000, 161, 0, "x"}};
         },
         2,
         "26/12/18-22:00:00.000250 [**] SNMP probe [**] Attempted Information Leak [**] "
         "Priority: 2 [**] UDP [**] 10.0.0.7:5000 [**] 192.168.0.2:161\n"},
        {"ftp password",
         [] {
             // Here this machine is the sender: the password leaves it for a server, unlike the
             // probes and scans, which come in.
             return std::vector<Frame>{
                 {kBase, kLocal, kServer, 6, 50000, 21, tcp::kPsh | tcp::kAck, "PASS secret\r\n"}};
         },
         2,
         "26/12/18-22:00:00.000250 [**] FTP password sent in clear text [**] Potential "
         "Credential Exposure [**] Priority: 2 [**] TCP [**] 192.168.0.2:50000 [**] "
         "10.0.0.9:21\n"},
        {"http basic",
         [] {
             return std::vector<Frame>{{kBase, kLocal, kServer, 6, 50001, 80, tcp::kPsh | tcp::kAck,
                                        "GET / HTTP/1.1\r\nAuthorization: Basic dTpw\r\n\r\n"}};
         },
         2,
         "26/12/18-22:00:00.000250 [**] HTTP password sent in clear text [**] Potential "
         "Credential Exposure [**] Priority: 2 [**] TCP [**] 192.168.0.2:50001 [**] "
         "10.0.0.9:80\n"},
        {"port scan",
         [] {
             std::vector<Frame> v;
             // Ten ports are tried per second, so i / 10 spreads the 25 SYNs over seconds 0, 1 and
             // 2. The expected line names port 1019 at second 1, which is i = 19, the twentieth
             // port; the five after it must add no second line.
             for (uint16_t i = 0; i < 25; ++i)
                 v.push_back({kBase + i / 10, kAttacker, kLocal, 6, 33000,
                              static_cast<uint16_t>(1000 + i), tcp::kSyn});
             return v;
         },
         3,
         "26/12/18-22:00:01.000250 [**] TCP SYN port scan [**] Detection of a Network Scan "
         "[**] Priority: 2 [**] TCP [**] 10.0.0.7:33000 [**] 192.168.0.2:1019\n"},
        {"fin scan",
         [] {
             // Two ports are hit within the same second, yet only the first may be logged.
             return std::vector<Frame>{{kBase, kAttacker, kLocal, 6, 33000, 80, tcp::kFin},
                                       {kBase, kAttacker, kLocal, 6, 33000, 81, tcp::kFin}};
         },
         3,
         "26/12/18-22:00:00.000250 [**] TCP FIN scan [**] Detection of a Network Scan [**] "
         "Priority: 2 [**] TCP [**] 10.0.0.7:33000 [**] 192.168.0.2:80\n"},
        {"null scan",
         [] {
             return std::vector<Frame>{{kBase, kAttacker, kLocal, 6, 33000, 80, 0}};
         },
         3,
         "26/12/18-22:00:00.000250 [**] TCP NULL scan [**] Detection of a Network Scan [**] "
         "Priority: 2 [**] TCP [**] 10.0.0.7:33000 [**] 192.168.0.2:80\n"},
        {"xmas scan",
         [] {
             return std::vector<Frame>{
                 {kBase, kAttacker, kLocal, 6, 33000, 80, tcp::kFin | tcp::kPsh | tcp::kUrg}};
         },
         3,
         "26/12/18-22:00:00.000250 [**] TCP Xmas scan [**] Detection of a Network Scan [**] "
         "Priority: 2 [**] TCP [**] 10.0.0.7:33000 [**] 192.168.0.2:80\n"},
        {"ping",
         [] {
             // For protocol 1 the last number is the ICMP type, 8 being an echo request. The ports
             // are unused, and the expected line shows bare addresses.
             return std::vector<Frame>{{kBase, kAttacker, kLocal, 1, 0, 0, 8}};
         },
         3,
         "26/12/18-22:00:00.000250 [**] ICMP echo request [**] Misc Activity [**] Priority: 3 "
         "[**] ICMP [**] 10.0.0.7 [**] 192.168.0.2\n"},
        {"own traffic",
         [] {
             // The same port raises an alert at level 1 when another host sends the SYNs, so the
             // empty log here comes from the source being this machine.
             auto v = Syns(kLocal, 31337, 30);
             v.push_back({kBase, kLocal, kLocal, 1, 0, 0, 8});
             return v;
         },
         4, ""},
        {"established traffic",
         [] {
             std::vector<Frame> v;
             // Thirty different ports are more than the twenty that make a SYN scan, but these
             // segments carry ACK and no SYN, so they must not count as one.
             for (int i = 0; i < 30; ++i)
                 v.push_back({kBase, kServer, kLocal, 6, 443, static_cast<uint16_t>(50000 + i),
                              tcp::kAck | tcp::kPsh, "data"});
             return v;
         },
         4, ""},
    };
    for (const Case& c : cases) {
        for (int level = 1; level <= 3; ++level) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
            EXPECT_EQ(Run(c.frames(), level), level >= c.from_level ? c.line : "");
        }
    }
}

TEST_F(DetectorTest, AFloodIsLimitedPerKindAndMinute) {
    std::vector<Frame> frames;
    for (int minute = 0; minute < 2; ++minute)
        for (int i = 0; i < 200; ++i)
            frames.push_back({kBase + minute * 60, Ip(10, 1, i / 250, i % 250 + 1), kLocal, 6, 1234,
                              12345, tcp::kSyn});
    std::string log = Run(frames, 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 * kAlertsPerMinute);
    // Searching backwards from position 0 can match only at the very start of the log, so this
    // checks the first line alone, while the next check looks anywhere.
    EXPECT_EQ(log.rfind("26/12/18-22:01:00", 0), std::string::npos);  // first line: minute 0
    EXPECT_NE(log.find("26/12/18-22:01:00"), std::string::npos);
}

// Produces one alert of each severity in time order: the fifth SSH attempt at second 4, the scan
// at second 5 and the ping at second 6. That order is what lets the row number pick the expected
// severity.
TEST_F(DetectorTest, TheViewersReaderReadsEveryLine) {
    std::vector<Frame> frames = Syns(kAttacker, 22, 5);
    for (uint16_t i = 0; i < 20; ++i)
        frames.push_back(
            {kBase + 5, kAttacker, kLocal, 6, 33000, static_cast<uint16_t>(2000 + i), tcp::kSyn});
    frames.push_back({kBase + 6, kAttacker, kLocal, 1, 0, 0, 8});
    std::string log = Run(frames, 3);
    logs::SplitDateText cutoff{"2026", "12", "18"};
    const char* severities[] = {"High", "Medium", "Low"};
    int rows = 0;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        // The view includes the line feed, hence the + 1, and points into `log`, which must stay
        // unchanged during the loop.
        std::string_view line(log.data() + start, end - start + 1);
        logs::LogRow row;
        ASSERT_TRUE(logs::ReadSecurityLine(line, cutoff, row)) << line;
        // Stops the test before the columns are indexed if the line was split into another number
        // of fields.
        ASSERT_EQ(row.count, 10) << line;
        EXPECT_EQ(row.columns[0], "12/18/2026");
        EXPECT_EQ(row.columns[1].substr(0, 6), "22:00:");
        EXPECT_EQ(row.columns[6].substr(0, 9), " 10.0.0.7");  // ICMP: no port, the blank stays
        EXPECT_EQ(row.columns[8], " 192.168.0.2");
        EXPECT_EQ(row.columns[4], severities[rows]);
        ++rows;
    }
    // Without this count an empty log would pass, as the loop would never run.
    EXPECT_EQ(rows, 3);
}

TEST_F(DetectorTest, WithoutTheLockNothingIsWritten) {
    // Takes away the lock that SetUp made; the rest of the fixture stays as in the other tests.
    LockFile::Remove(kSecurityLockName, dir_.path());
    SecurityLog log(dir_.File("security.log"), dir_.path());
    std::string error;
    std::vector<Alert> alerts(1);
    EXPECT_FALSE(log.Append(alerts, error));
    EXPECT_NE(error.find("cv_security_event"), std::string::npos);
    // The refused append must not leave even an empty file behind.
    EXPECT_EQ(::access(dir_.File("security.log").c_str(), F_OK), -1);
}

// Needs no fixture: the failure has to come from opening the capture, and it must leave a message
// in `error` as well as return false.
TEST(CaptureFile, AMissingFileIsAnError) {
    test::TempDir dir;
    SecurityLog log(dir.File("security.log"), dir.path());
    std::string error;
    EXPECT_FALSE(InspectCaptureFile(dir.File("none.pcap"), 1, {}, log, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace cv::ips
