// The helper's records on a pipe: built into a buffer (written with
// WriteAll, platform/full_io.h) and read back a large read at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/helper_protocol.h"

namespace cv::capture {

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
