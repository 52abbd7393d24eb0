#include "capture/record_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv::capture {

bool WriteAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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

bool ReadRecord(int fd, RecordHeader& header, std::vector<uint8_t>& payload) {
    if (!ReadAll(fd, &header, sizeof header) || header.length > kMaxRecordLength)
        return false;
    payload.resize(header.length);
    return header.length == 0 || ReadAll(fd, payload.data(), header.length);
}

}  // namespace cv::capture
