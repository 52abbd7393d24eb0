/*
 * Builds request and answer frames as byte vectors and reads their fixed-size headers back.
 * Integers are copied in the host's byte order, which matches the little-endian frames only on a
 * little-endian machine.
 */
#include "common/device_frame.h"

#include <cstring>

namespace cv {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// memcpy because p may point anywhere in a buffer, without the alignment a uint32_t needs.
uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The header is followed directly by the input: two input bytes make a frame of 12 + 2 = 14 bytes.
std::vector<uint8_t> EncodeRequest(uint32_t code, uint32_t output_capacity,
                                   std::span<const uint8_t> input) {
    std::vector<uint8_t> out;
    out.reserve(kFrameHeaderSize + input.size());
    Put32(out, code);
    Put32(out, output_capacity);
    Put32(out, static_cast<uint32_t>(input.size()));
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

std::vector<uint8_t> EncodeAnswer(uint32_t status, std::span<const uint8_t> output) {
    std::vector<uint8_t> out;
    out.reserve(kAnswerHeaderSize + output.size());
    Put32(out, status);
    Put32(out, static_cast<uint32_t>(output.size()));
    out.insert(out.end(), output.begin(), output.end());
    return out;
}

// The span's fixed extent makes the length part of the type, so no size check is needed here.
RequestHeader DecodeRequestHeader(std::span<const uint8_t, kFrameHeaderSize> bytes) {
    return {Get32(&bytes[0]), Get32(&bytes[4]), Get32(&bytes[8])};
}

AnswerHeader DecodeAnswerHeader(std::span<const uint8_t, kAnswerHeaderSize> bytes) {
    return {Get32(&bytes[0]), Get32(&bytes[4])};
}

// Both limits are inclusive: an input of 1048576 bytes passes, 1048577 does not.
bool RequestHeaderValid(const RequestHeader& h) {
    return h.input_length <= kMaxFrameInput && h.output_capacity <= kMaxFrameOutput;
}

}  // namespace cv
