// Traffic lines of IPv6 records: the same fields, the IPv6 text forms.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/driver_interface/traffic_log.h"

namespace cv {
namespace {

flt_addr6 End6(const char* text, uint16_t port) {
    flt_addr6 a{};
    a.family = 10;
    a.port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, a.addr), 1) << text;
    return a;
}

TEST(TrafficFormat6, Text) {
    const struct {
        uint32_t type, decision;
        int32_t direction;
        uint32_t protocol;
        flt_addr6 src, dst;
        const char* want;  // nullptr: no line
    } cases[] = {
        {kEventConnect, kDecisionAllowed, kDirOut, 6, End6("2001:db8:1::5", 40000),
         End6("2001:db8::1", 443),
         "ALLOW\tTCP\tOUT\t[2001:db8:1::5]:40000\t[2001:db8::1]:443\t/bin/x"},
        {kEventDatagram, kDecisionDenied, kDirIn, 17, End6("fe80::1", 0), End6("::", 53),
         "DENY\tUDP\tIN\tfe80::1\t[::]:53\t/bin/x"},
        {kEventPacket, kDecisionSummary, kDirAny, 6, End6("::1", 631), End6("::1", 5000),
         "CLOSED\tTCP\t*\t[::1]:631\t[::1]:5000\t/bin/x"},
        {kEventListenStart, kDecisionAllowed, kDirIn, 6, End6("::", 80), End6("::", 0), nullptr},
        {kEventConnect, kDecisionPassed, kDirOut, 6, End6("::1", 1), End6("::1", 2), nullptr},
    };
    for (const auto& c : cases) {
        flt_event6 e{};
        e.type = c.type;
        e.decision = c.decision;
        e.direction = c.direction;
        e.protocol = c.protocol;
        e.src = c.src;
        e.dst = c.dst;
        e.addr_len = sizeof(flt_addr6);
        auto text = FormatTrafficRecord(e, "/bin/x");
        if (!c.want) {
            EXPECT_FALSE(text) << *text;
            continue;
        }
        ASSERT_TRUE(text) << c.want;
        EXPECT_EQ(*text, c.want);
    }
}

}  // namespace
}  // namespace cv
