// Captured frames of every link type through the intrusion detector's
// decoder and then the detector. Each frame is a heap block of its own, so a
// read past it is caught; a decoded packet's payload lies inside its frame.
//
// Input: byte 0 = the link type (low 3 bits pick one the decoder handles, 7
// one it does not) and the detector's level (the rest, modulo 3), then frames, each
// one byte of seconds since the last, two bytes of length and the frame.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "outside/cv_ips/detector.h"
#include "outside/cv_ips/packet.h"

namespace {

constexpr int kLinks[] = {
    cv::ips::kLinkNull, cv::ips::kLinkEthernet, cv::ips::kLinkRaw,       cv::ips::kLinkLinuxSll,
    cv::ips::kLinkIpv4, cv::ips::kLinkLoop,     cv::ips::kLinkLinuxSll2, 105 /* 802.11 */};
constexpr uint32_t kLocal = 0x0A000001;  // 10.0.0.1

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int link = kLinks[data[0] & 7];
    Check(cv::ips::LinkTypeSupported(link) == ((data[0] & 7) != 7));
    cv::ips::Detector detector((data[0] >> 3) % 3 + 1, {kLocal});
    std::vector<cv::ips::Alert> alerts;
    int64_t sec = 1'700'000'000;
    for (size_t pos = 1; pos + 3 <= size;) {
        sec += data[pos];
        size_t length = std::min<size_t>(data[pos + 1] << 8 | data[pos + 2], size - pos - 3);
        pos += 3;
        auto frame = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        std::copy(data + pos, data + pos + length, frame.get());
        pos += length;

        cv::ips::Packet p;
        p.sec = sec;
        if (!cv::ips::DecodePacket(link, frame.get(), length, p))
            continue;
        const auto* begin = reinterpret_cast<const char*>(frame.get());
        Check(p.payload.empty() ||
              (p.payload.data() >= begin && p.payload.data() + p.payload.size() <= begin + length));
        Check(p.proto == cv::ips::Proto::kTcp || p.proto == cv::ips::Proto::kUdp ||
              p.proto == cv::ips::Proto::kIcmp);
        if (p.proto == cv::ips::Proto::kIcmp)
            Check(p.payload.empty() && p.sport == 0 && p.dport == 0 && p.flags == 0);
        alerts.clear();
        detector.Inspect(p, alerts);
        for (const cv::ips::Alert& a : alerts)
            Check(a.packet.payload.empty() && !a.attempt.empty() && a.priority >= 1 &&
                  a.priority <= 3);
    }
    return 0;
}
