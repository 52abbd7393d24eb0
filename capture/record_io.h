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

// Appends one record (header and payload parts) to a buffer.
void AppendRecord(std::vector<uint8_t>& out, RecordKind kind,
                  std::span<const std::span<const uint8_t>> parts);

// Reads records from a pipe a large read at a time.
class RecordReader {
  public:
    explicit RecordReader(int fd) : fd_(fd) {}
    // The next record; false at end of file, on an error or an oversized
    // record. The payload stays valid until the next call.
    bool Next(RecordHeader& header, std::span<const uint8_t>& payload);

  private:
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0, end_ = 0;
};

}  // namespace cv::capture
