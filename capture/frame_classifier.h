// Sent or received: a frame whose bytes 26..29 (the IPv4 source of an
// Ethernet frame) are the computer's address was sent by it; every other
// frame, a short one included, counts as received. The frame type is not
// looked at, and with no local address every frame is received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cv::capture {

class FrameClassifier {
  public:
    // local_address: dotted IPv4 text, or empty (or unreadable): none.
    explicit FrameClassifier(const std::string& local_address);
    bool IsSent(const uint8_t* frame, size_t captured) const;

  private:
    std::optional<std::array<uint8_t, 4>> local_;
};

}  // namespace cv::capture
