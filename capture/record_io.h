// Whole writes and reads of the helper's records on a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/helper_protocol.h"

namespace cv::capture {

// Every byte, retrying after EINTR; false when the pipe is gone.
bool WriteAll(int fd, const void* data, size_t size);
// Exactly `size` bytes; false at end of file or on an error.
bool ReadAll(int fd, void* data, size_t size);

// Appends one record (header and payload parts) to a buffer.
void AppendRecord(std::vector<uint8_t>& out, RecordKind kind,
                  std::span<const std::span<const uint8_t>> parts);

// Reads one record; false at end of file, on an error or an oversized one.
bool ReadRecord(int fd, RecordHeader& header, std::vector<uint8_t>& payload);

}  // namespace cv::capture
