/*
 * Packs a header and its payload parts into one record at the end of a buffer, and takes such
 * records back out of a byte stream. The reader keeps its unread bytes between start_ and end_ and
 * hands out each payload as a view into its own buffer.
 */
#include "capture/record_io.h"

#include <cstring>

#include "platform/full_io.h"

namespace cv::capture {

namespace {
constexpr size_t kReadSize = 256 * 1024;
}

void AppendRecord(std::vector<uint8_t>& out, RecordKind kind,
                  std::span<const std::span<const uint8_t>> parts) {
    RecordHeader header{static_cast<uint32_t>(kind), 0};
    for (auto part : parts)
        header.length += static_cast<uint32_t>(part.size());
    auto* h = reinterpret_cast<const uint8_t*>(&header);
    out.insert(out.end(), h, h + sizeof header);
    for (auto part : parts)
        out.insert(out.end(), part.begin(), part.end());
}

bool RecordReader::Next(RecordHeader& header, std::span<const uint8_t>& payload) {
    if (buffer_.empty())
        buffer_.resize(kReadSize + kMaxRecordLength + sizeof(RecordHeader));
    for (;;) {
        size_t have = end_ - start_;
        if (have >= sizeof header) {
            std::memcpy(&header, buffer_.data() + start_, sizeof header);
            // Checked before waiting for the payload: a longer record might not fit the buffer,
            // and the loop would run out of room to read into.
            if (header.length > kMaxRecordLength)
                return false;
            if (have >= sizeof header + header.length) {
                payload = {buffer_.data() + start_ + sizeof header, header.length};
                start_ += sizeof header + header.length;
                return true;
            }
        }
        // Move the part of a record to the front and read more behind it.
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, have);
            start_ = 0;
            end_ = have;
        }
        // The part kept is shorter than a header plus kMaxRecordLength, so more than kReadSize
        // bytes are free here.
        ssize_t n = ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n <= 0)
            return false;
        end_ += static_cast<size_t>(n);
    }
}

}  // namespace cv::capture
