/*
 * These table-driven tests feed single log lines to the traffic, security and event readers and
 * compare the row each one fills. A case gives the raw line and the columns it must become; the
 * shared helper runs the reader on an empty row and also checks whether a row was made at all.
 * Traffic lines get their date from the caller, while security and event lines carry their own and
 * are held against a cutoff date.
 */
#include "logs/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::logs {
namespace {

// Copies just the first count entries, so a reader that sets a wrong count fails the comparison by
// length even when the texts are right.
std::vector<std::string> Columns(const LogRow& row) {
    return {row.columns.begin(), row.columns.begin() + row.count};
}

using Cols = std::vector<std::string>;

struct LineCase {
    const char* name;
    const char* line;
    Cols want;  // empty: the line makes no row
};

// N is deduced from the table, so a new case needs no count kept beside it. ASSERT_EQ returns from
// this helper alone: a wrong made/not made result ends the table, a wrong column does not.
template <size_t N, typename Read>
void ExpectRows(const LineCase (&cases)[N], Read read) {
    for (const LineCase& c : cases) {
        // A new row for each case keeps columns of the previous line from passing for this one's.
        LogRow row;
        bool made = read(c.line, row);
        ASSERT_EQ(made, !c.want.empty()) << c.name;
        if (made) {
            EXPECT_EQ(Columns(row), c.want) << c.name;
        }
    }
}

// Each address splits at its colon into two columns, and an address without a port gets a single
// blank in the port column. The process takes the rest of the line with its inner tabs and colons
// but without trailing blanks: "/a b\tc \n" becomes "/a b\tc". Two tabs in a row count as one
// separator.
TEST(TrafficLine, FieldsToColumns) {
    struct Case {
        const char* name;
        const char* line;
        Cols want;
    } cases[] = {
        {"crlf",
         "14:02:09\tDENY\tTCP\tIN\t10.0.0.7:3312\t192.168.0.2:139\tSystem\r\n",
         {"03/07/2005", "14:02:09", "DENY", "TCP", "IN", "10.0.0.7", "3312", "192.168.0.2", "139",
          "System"}},
        {"bare lf",
         "14:02:09\tDENY\tTCP\tIN\t10.0.0.7:3312\t192.168.0.2:139\tSystem\n",
         {"03/07/2005", "14:02:09", "DENY", "TCP", "IN", "10.0.0.7", "3312", "192.168.0.2", "139",
          "System"}},
        {"port 0",
         "00:00:00\tALLOW\tUDP\tOUT\t10.0.0.1\t10.0.0.2:53\t/usr/bin/dig\r\n",
         {"03/07/2005", "00:00:00", "ALLOW", "UDP", "OUT", "10.0.0.1", " ", "10.0.0.2", "53",
          "/usr/bin/dig"}},
        {"path with ':'",
         "23:59:59\tALLOW\tTCP\tOUT\t1.2.3.4:5\t6.7.8.9:80\tC:\\WINDOWS\\system32\\svchost.exe\r\n",
         {"03/07/2005", "23:59:59", "ALLOW", "TCP", "OUT", "1.2.3.4", "5", "6.7.8.9", "80",
          "C:\\WINDOWS\\system32\\svchost.exe"}},
        {"empty process",
         "10:00:00\tCLOSED\tIP\t*\t1.1.1.1:1\t2.2.2.2:2\t\r\n",
         {"03/07/2005", "10:00:00", "CLOSED", "IP", "*", "1.1.1.1", "1", "2.2.2.2", "2", ""}},
        {"process with tabs and blanks",
         "10:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\t/a b\tc \n",
         {"03/07/2005", "10:00:00", "ALLOW", "TCP", "OUT", "1.1.1.1", "1", "2.2.2.2", "2",
          "/a b\tc"}},
        {"empty field between tabs",
         "10:00:00\t\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tx\n",
         {"03/07/2005", "10:00:00", "ALLOW", "TCP", "OUT", "1.1.1.1", "1", "2.2.2.2", "2", "x"}},
        {"no tabs",
         "  garbage line \r\n",
         {"03/07/2005", "garbage line", "", "", "", "", " ", "", " ", ""}},
    };
    // Even a line without tabs makes a row here: "garbage line" lands in the time column and the
    // row still has all ten columns.
    for (const Case& c : cases) {
        LogRow row;
        ASSERT_TRUE(ReadTrafficLine(c.line, "03/07/2005", row)) << c.name;
        EXPECT_EQ(Columns(row), c.want) << c.name;
    }
}

TEST(TrafficLine, LinesWithOnlyTheirEndMakeNoRow) {
    LogRow row;
    // The third line has a blank and a tab before its end, so whitespace counts as nothing too.
    for (const char* line : {"\n", "\r\n", " \t\r\n"})
        EXPECT_FALSE(ReadTrafficLine(line, "d", row));
}

TEST(SecurityLine, FieldsToColumns) {
    // On 2006/01/02 with five days: from 2005/12/28 on.
    SplitDateText cutoff{"2005", "12", "28"};
    const LineCase cases[] = {
        {"medium",
         "05/12/30-14:02:09.371552  [**] Port scan [**] Recon [**] Priority 2 [**] TCP [**] "
         "10.0.0.7:3312 [**] 192.168.0.2:139\r\n",
         {"12/30/2005", "14:02:09", " Port scan ", " Recon ", "Medium", " TCP ", " 10.0.0.7",
          "3312 ", " 192.168.0.2", "139"}},
        {"high, no ports",
         "06/01/02-00:00:01.5 x[**]a[**]b[**] 1 [**]UDP[**]1.1.1.1[**]2.2.2.2\n",
         {"01/02/2006", "00:00:01", "a", "b", "High", "UDP", "1.1.1.1", " ", "2.2.2.2", " "}},
        {"low",
         "05/12/28-23:59:59.0 [**]a[**]b[**] 3 [**]ICMP[**]1.1.1.1:0[**]2.2.2.2:0\n",
         {"12/28/2005", "23:59:59", "a", "b", "Low", "ICMP", "1.1.1.1", "0", "2.2.2.2", "0"}},
        {"digit 7 is no severity",
         "05/12/29-01:02:03.4 [**]a[**]b[**] 7 [**]TCP[**]s:1[**]d:2\n",
         {"12/29/2005", "01:02:03", "a", "b", "", "TCP", "s", "1", "d", "2"}},
        {"fewer markers",
         "05/12/29-01:02:03.4 [**]attempt[**]type\n",
         {"12/29/2005", "01:02:03", "attempt", "type", "", "", "", "", "", ""}},
        {"before the cutoff", "05/12/27-01:02:03.4 [**]a[**]b[**] 1 [**]TCP[**]s:1[**]d:2\n", {}},
        {"no marker", "05/12/30-01:02:03.4 nothing here\n", {}},
    };
    // The lambda binds the cutoff, which gives the reader the two-argument form the helper calls.
    ExpectRows(cases,
               [&](const char* line, LogRow& row) { return ReadSecurityLine(line, cutoff, row); });
}

// The cutoff day itself is kept: 2005/12/28 makes a row, 2005/12/27 does not. A line without a tab
// skips the date check and goes whole into the first column, so even one starting with 1999 is
// shown.
TEST(EventLine, FieldsToColumns) {
    SplitDateText cutoff{"2005", "12", "28"};
    const LineCase cases[] = {
        {"in range",
         "2005/12/29\t10:11:12\tOne filter rule is added to Firewall.\r\n",
         {"12/29/2005", "10:11:12", "One filter rule is added to Firewall."}},
        {"new year",
         "2006/01/01\t00:00:00\tIndicators are opened.\n",
         {"01/01/2006", "00:00:00", "Indicators are opened."}},
        {"further fields not shown", "2005/12/28\tt\ttext\tmore\n", {"12/28/2005", "t", "text"}},
        {"too old", "2005/12/27\t10:11:12\told\n", {}},
        {"no tab, whatever the date",
         "1999/01/01 whole line\r\n",
         {"1999/01/01 whole line", "", ""}},
    };
    ExpectRows(cases,
               [&](const char* line, LogRow& row) { return ReadEventLine(line, cutoff, row); });
}

}  // namespace
}  // namespace cv::logs
