// Output of the info-device enumerations: whole records one after another.
// After each record the walk ends with STATUS_BUFFER_TOO_SMALL when the space
// left cannot take one more, whether or not more records exist, so callers
// always pass room for a spare record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/nt_status.h"

namespace cv::drv {

template <class Record>
class EnumerationBuffer {
  public:
    explicit EnumerationBuffer(std::span<uint8_t> out) : out_(out) {
        if (out_.size() < sizeof(Record))
            status_ = STATUS_INFO_LENGTH_MISMATCH;
    }

    // False once the walk must stop.
    bool has_room() const { return status_ == STATUS_SUCCESS; }

    // Writes one record; false when the walk must stop.
    bool Put(const Record& record) {
        if (!has_room())
            return false;
        std::memcpy(out_.data() + written_, &record, sizeof(Record));
        written_ += sizeof(Record);
        if (out_.size() - written_ < sizeof(Record))
            status_ = STATUS_BUFFER_TOO_SMALL;
        return has_room();
    }

    NTSTATUS status() const { return status_; }
    size_t written() const { return written_; }

  private:
    std::span<uint8_t> out_;
    size_t written_ = 0;
    NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace cv::drv
