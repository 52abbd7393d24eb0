/*
 * Pins the byte layouts that both ends of the driver connection rely on: record sizes, field
 * offsets, command codes and frame headers. A change to a field's type, order or padding fails
 * here, before it can make two programs disagree about the same bytes.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "common/device_frame.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/tcp_states.h"

namespace cv {
namespace {

TEST(Records, SizesMatchTheProtocol) {
    struct Case {
        const char* record;
        size_t size;
        size_t expected;
    } cases[] = {
        {"flt_rule", sizeof(flt_rule), 92},         {"flt_event", sizeof(flt_event), 135},
        {"flt_request", sizeof(flt_request), 395},  {"flt_answer", sizeof(flt_answer), 8},
        {"listen_nfo", sizeof(listen_nfo), 14},     {"tcp_nfo", sizeof(tcp_nfo), 28},
        {"flt_counters", sizeof(flt_counters), 32},
    };
    // The record's name is printed on failure, since all sizes go through this one comparison.
    for (const auto& c : cases)
        EXPECT_EQ(c.size, c.expected) << c.record;
}

TEST(Records, EventFieldsLandAtTheirOffsets) {
    // Writing through the fields must put the bytes where a peer reads them.
    flt_event e{};
    e.tcp_state = 0x11223344;
    e.chain = 0x7f;
    e.src.port = 0x5000;  // port 80 in network order
    // The record is read as plain bytes. The state 0x11223344 is stored low byte first, so offset
    // 75 holds 0x44 and offset 78 holds 0x11, while the port reads 00 50, which is 80 with the
    // high byte first.
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    EXPECT_EQ(b[75], 0x44);
    EXPECT_EQ(b[78], 0x11);
    EXPECT_EQ(b[131], 0x7f);
    EXPECT_EQ(b[34], 0x00);
    EXPECT_EQ(b[35], 0x50);
}

TEST(Codes, CommandCodesCarryDeviceTypeAndFunction) {
    EXPECT_EQ(CtlDeviceType(IOCTL_CMD_SET_ANSWER), kDeviceTypeControl);
    EXPECT_EQ(CtlFunction(IOCTL_CMD_SET_ANSWER), 0x809u);
    EXPECT_EQ(CtlDeviceType(IOCTL_CMD_GET_COUNTERS), kDeviceTypeInfo);
    EXPECT_EQ(CtlFunction(IOCTL_CMD_GET_COUNTERS), 0x903u);
}

TEST(TcpStates, DisplayNames) {
    EXPECT_STREQ(TcpStateName(0), "?");
    EXPECT_STREQ(TcpStateName(kTcpEstablishedOut), "ESTABLISHED(out)");
    EXPECT_STREQ(TcpStateName(kTcpClosed), "CLOSED");
    // Numbers without a state give "?" at both ends, 0 as well as 11, so a caller need not check
    // the range.
    EXPECT_STREQ(TcpStateName(11), "?");
}

TEST(DeviceFrame, RequestAndAnswerRoundTrip) {
    const uint8_t input[] = {1, 2, 3};
    auto frame = EncodeRequest(IOCTL_CMD_CLEAR_CHAIN, 135, input);
    ASSERT_EQ(frame.size(), kFrameHeaderSize + 3);
    // The header is 12 bytes long, so the input starts at frame[12]. The answer's header takes 8
    // bytes.
    auto h = DecodeRequestHeader(std::span<const uint8_t, kFrameHeaderSize>(frame.data(), 12));
    EXPECT_EQ(h.code, IOCTL_CMD_CLEAR_CHAIN);
    EXPECT_EQ(h.output_capacity, 135u);
    EXPECT_EQ(h.input_length, 3u);
    EXPECT_EQ(frame[12], 1);
    EXPECT_EQ(frame[0], 0x08);  // little-endian code
    EXPECT_EQ(frame[3], 0x8E);

    auto answer = EncodeAnswer(0xC0000023, input);
    auto a = DecodeAnswerHeader(std::span<const uint8_t, kAnswerHeaderSize>(answer.data(), 8));
    EXPECT_EQ(a.status, 0xC0000023u);
    EXPECT_EQ(a.output_length, 3u);

    // Both limits are inclusive: the largest sizes pass together, and one byte more in either
    // field is refused.
    EXPECT_TRUE(RequestHeaderValid({0, kMaxFrameOutput, kMaxFrameInput}));
    EXPECT_FALSE(RequestHeaderValid({0, 0, kMaxFrameInput + 1}));
    EXPECT_FALSE(RequestHeaderValid({0, kMaxFrameOutput + 1, 0}));
}

}  // namespace
}  // namespace cv
