/*
 * Converts the local address once to network-order bytes, the order frames carry, so a direction
 * check is one plain compare.
 */
#include "capture/frame_classifier.h"

#include <arpa/inet.h>

#include <cstring>

namespace cv::capture {

namespace {
constexpr size_t kSourceOffset = 26;
}

FrameClassifier::FrameClassifier(const std::string& local_address) {
    in_addr a{};
    if (!local_address.empty() && inet_pton(AF_INET, local_address.c_str(), &a) == 1) {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &a, 4);
        local_ = bytes;
    }
}

bool FrameClassifier::IsSent(const uint8_t* frame, size_t captured) const {
    // Offset 26 plus 4 needs 30 captured bytes; 29 give false.
    if (!local_ || captured < kSourceOffset + 4)
        return false;
    return std::memcmp(frame + kSourceOffset, local_->data(), 4) == 0;
}

}  // namespace cv::capture
