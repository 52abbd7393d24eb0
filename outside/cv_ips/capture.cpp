/*
 * Feeds a recorded capture to the detector in batches and appends the resulting alerts to the
 * security log. During a batch, pcap_dispatch calls OnPacket, which decodes each packet and
 * collects alerts in a vector that is logged once the batch ends. InspectCaptureFile keeps one
 * detector for the whole file, so its counters carry over from batch to batch.
 */
#include "outside/cv_ips/capture.h"

#include <memory>

namespace cv::ips {
namespace {

struct DispatchState {
    Detector* detector;
    std::vector<Alert>* alerts;
    int link_type;
};

void OnPacket(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto* s = reinterpret_cast<DispatchState*>(user);
    Packet p;
    // A packet that cannot be decoded is skipped, yet pcap_dispatch still counts it, so a batch of
    // only such packets does not look like the end of the file.
    if (!DecodePacket(s->link_type, bytes, header->caplen, p))
        return;
    p.sec = header->ts.tv_sec;
    p.usec = static_cast<int32_t>(header->ts.tv_usec);
    s->detector->Inspect(p, *s->alerts);
}

}  // namespace

Capture* Capture::OpenFile(const std::string& path, std::string& error) {
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (!p) {
        error = err;
        return nullptr;
    }
    if (!LinkTypeSupported(pcap_datalink(p))) {
        error = path + ": link type " + std::to_string(pcap_datalink(p)) + " is not supported";
        pcap_close(p);
        return nullptr;
    }
    return new Capture(p);
}

Capture::~Capture() {
    pcap_close(pcap_);
}

int Capture::Inspect(Detector& detector, const SecurityLog& log, int max, std::string& error) {
    // The previous batch has already gone to the log; keeping its alerts would append them twice.
    alerts_.clear();
    DispatchState state{&detector, &alerts_, link_type()};
    int n = pcap_dispatch(pcap_, max, OnPacket, reinterpret_cast<u_char*>(&state));
    if (n == PCAP_ERROR) {
        error = pcap_geterr(pcap_);
        return kReadFailed;
    }
    if (!log.Append(alerts_, error))
        return kLogFailed;
    // libpcap's PCAP_ERROR_BREAK is -2, the same number as kLogFailed, so negative results other
    // than PCAP_ERROR become 0.
    return n < 0 ? 0 : n;
}

bool InspectCaptureFile(const std::string& path, int level, const std::vector<uint32_t>& local,
                        const SecurityLog& log, std::string& error) {
    std::unique_ptr<Capture> capture(Capture::OpenFile(path, error));
    if (!capture)
        return false;
    Detector detector(level, local);
    for (;;) {
        int n = capture->Inspect(detector, log, 4096, error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
}

}  // namespace cv::ips
