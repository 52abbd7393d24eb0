// Traffic lines with IPv6 endpoints: brackets before a port, bare without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/log_lines.h"

namespace cv::logs {
namespace {

// The date is not part of the line and is passed in for the first column. "[2001:db8:1::5]:40000"
// loses its brackets and gives port 40000, while in the bare "fe80::1" the last colon belongs to
// the address, so the port is a single space.
TEST(TrafficLine6, FieldsToColumns) {
    const struct {
        const char* name;
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {"ports",
         "14:02:09\tALLOW\tTCP\tOUT\t[2001:db8:1::5]:40000\t[2001:db8::1]:443\t/usr/bin/curl\r\n",
         {"03/07/2005", "14:02:09", "ALLOW", "TCP", "OUT", "2001:db8:1::5", "40000", "2001:db8::1",
          "443", "/usr/bin/curl"}},
        {"no ports",
         "14:02:09\tDENY\tIP\tIN\tfe80::1\t::1\tSystem\r\n",
         {"03/07/2005", "14:02:09", "DENY", "IP", "IN", "fe80::1", " ", "::1", " ", "System"}},
        {"one family each side",
         "14:02:09\tCLOSED\tUDP\t*\t[::1]:53\t10.0.0.2:53\tx\n",
         {"03/07/2005", "14:02:09", "CLOSED", "UDP", "*", "::1", "53", "10.0.0.2", "53", "x"}},
    };
    for (const auto& c : cases) {
        LogRow row;
        ASSERT_TRUE(ReadTrafficLine(c.line, "03/07/2005", row)) << c.name;
        // Only the first row.count columns are compared, because the row may have room for more
        // than this kind of line fills.
        EXPECT_EQ(std::vector<std::string>(row.columns.begin(), row.columns.begin() + row.count),
                  c.want)
            << c.name;
    }
}

}  // namespace
}  // namespace cv::logs
