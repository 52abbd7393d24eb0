// Which TCP flags a packet may carry in each connection state, per direction:
// up to three (required, forbidden) pairs; a packet fits a pair when it has
// every required flag and no forbidden one.
//
// state             incoming                         outgoing
// 0 none            -                                -
// 1 SYN_SENT        SYN+ACK                          SYN !ACK; ACK !SYN !FIN
// 2 SYN_RCVD        ACK !SYN !FIN; FIN !SYN          SYN+ACK
// 3 ESTABLISHED(in) ACK !SYN !FIN; FIN !SYN          ACK !SYN !FIN; FIN !SYN
// 4 ESTABLISHED(out)ACK !SYN !FIN; FIN !SYN;         ACK !SYN !FIN; FIN !SYN
//                   SYN+ACK !FIN
// 5 FIN_WAIT1       FIN !SYN; ACK !SYN !FIN          FIN !SYN; ACK !SYN !FIN
// 6 FIN_WAIT2       FIN !SYN; ACK !SYN !FIN          ACK !SYN !FIN
// 7 TIME_WAIT       -                                -
// 8 CLOSE_WAIT      -                                ACK !SYN !FIN
// 9 LAST_ACK        ACK !SYN !FIN; FIN !SYN          FIN !SYN; ACK !SYN !FIN
// 10 CLOSED         ACK; FIN                         RST; ACK !SYN !FIN
#pragma once

#include <cstdint>

namespace cv::drv {

inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpAck = 0x10;

struct TcpFlagPair {
    uint8_t required;
    uint8_t forbidden;
};

struct TcpFlagRow {
    uint8_t count;
    TcpFlagPair pairs[3];
};

inline constexpr uint32_t kTcpFlagStates = 11;

namespace flag_table_detail {
constexpr TcpFlagPair kAckOnly{kTcpAck, kTcpSyn | kTcpFin};
constexpr TcpFlagPair kFinNoSyn{kTcpFin, kTcpSyn};
constexpr TcpFlagPair kSynAck{kTcpSyn | kTcpAck, 0};
}  // namespace flag_table_detail

// [state][direction], direction 0 = incoming, 1 = outgoing.
inline constexpr TcpFlagRow kTcpFlagTable[kTcpFlagStates][2] = {
    {{0, {}}, {0, {}}},
    {{1, {flag_table_detail::kSynAck}}, {2, {{kTcpSyn, kTcpAck}, flag_table_detail::kAckOnly}}},
    {{2, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn}},
     {1, {flag_table_detail::kSynAck}}},
    {{2, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn}},
     {2, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn}}},
    {{3, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn, {kTcpSyn | kTcpAck, kTcpFin}}},
     {2, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn}}},
    {{2, {flag_table_detail::kFinNoSyn, flag_table_detail::kAckOnly}},
     {2, {flag_table_detail::kFinNoSyn, flag_table_detail::kAckOnly}}},
    {{2, {flag_table_detail::kFinNoSyn, flag_table_detail::kAckOnly}},
     {1, {flag_table_detail::kAckOnly}}},
    {{0, {}}, {0, {}}},
    {{0, {}}, {1, {flag_table_detail::kAckOnly}}},
    {{2, {flag_table_detail::kAckOnly, flag_table_detail::kFinNoSyn}},
     {2, {flag_table_detail::kFinNoSyn, flag_table_detail::kAckOnly}}},
    {{2, {{kTcpAck, 0}, {kTcpFin, 0}}}, {2, {{kTcpRst, 0}, flag_table_detail::kAckOnly}}},
};

// Whether a packet with these flags fits the state in that direction.
constexpr bool TcpFlagsFit(uint32_t state, int direction, uint8_t flags) {
    if (state >= kTcpFlagStates || direction < 0 || direction > 1)
        return false;
    const TcpFlagRow& row = kTcpFlagTable[state][direction];
    for (uint8_t i = 0; i < row.count; ++i) {
        const TcpFlagPair& p = row.pairs[i];
        if ((flags & p.required) == p.required && (flags & p.forbidden) == 0)
            return true;
    }
    return false;
}

}  // namespace cv::drv
