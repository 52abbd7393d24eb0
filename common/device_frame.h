// Frames of the device sockets. On connect the server sends the open's result
// (u32 status). A request is {u32 code, u32 output capacity, u32 input length,
// input}; its answer {u32 status, u32 output length, output}. Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cv {

inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kAnswerHeaderSize = 8;
// Limits a server enforces before it allocates anything for a frame.
inline constexpr uint32_t kMaxFrameInput = 1u << 20;
inline constexpr uint32_t kMaxFrameOutput = 64u << 20;

struct RequestHeader {
    uint32_t code;
    uint32_t output_capacity;
    uint32_t input_length;
};

struct AnswerHeader {
    uint32_t status;
    uint32_t output_length;
};

std::vector<uint8_t> EncodeRequest(uint32_t code, uint32_t output_capacity,
                                   std::span<const uint8_t> input);
std::vector<uint8_t> EncodeAnswer(uint32_t status, std::span<const uint8_t> output);

RequestHeader DecodeRequestHeader(std::span<const uint8_t, kFrameHeaderSize> bytes);
AnswerHeader DecodeAnswerHeader(std::span<const uint8_t, kAnswerHeaderSize> bytes);

// A header a server accepts: input and capacity within the limits above.
bool RequestHeaderValid(const RequestHeader& h);

}  // namespace cv
