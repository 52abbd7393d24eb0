// TCP connection states of the connection table and their display names.
#pragma once

#include <cstdint>

namespace cv {

enum tcp_state : uint32_t {
    kTcpUnknown = 0,
    kTcpSynSent = 1,
    kTcpSynRcvd = 2,
    kTcpEstablishedIn = 3,
    kTcpEstablishedOut = 4,
    kTcpFinWait1 = 5,
    kTcpFinWait2 = 6,
    kTcpTimeWait = 7,
    kTcpCloseWait = 8,
    kTcpLastAck = 9,
    kTcpClosed = 10,
};

inline constexpr const char* kTcpStateNames[] = {
    "?",         "SYN_SENT",  "SYN_RCVD",   "ESTABLISHED(in)", "ESTABLISHED(out)", "FIN_WAIT1",
    "FIN_WAIT2", "TIME_WAIT", "CLOSE_WAIT", "LAST_ACK",        "CLOSED",
};

// Display name of a state value; values outside the table show as "?".
constexpr const char* TcpStateName(uint32_t state) {
    return state <= kTcpClosed ? kTcpStateNames[state] : kTcpStateNames[0];
}

}  // namespace cv
