// Packets of a recorded capture file (libpcap) into the detector and its
// alerts into security.log. Live traffic comes through protection.h.
#pragma once

#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "outside/cv_ips/detector.h"
#include "outside/cv_ips/security_log.h"

namespace cv::ips {

class Capture {
  public:
    static constexpr int kReadFailed = -1, kLogFailed = -2;

    // A capture file; nullptr with error's text when it cannot be read.
    static Capture* OpenFile(const std::string& path, std::string& error);

    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture();

    pcap_t* handle() const { return pcap_; }
    int link_type() const { return pcap_datalink(pcap_); }

    // Runs every packet still to come (up to max, -1 for all that are
    // ready) through the detector and writes the alerts. The number of
    // packets read, 0 at the end of a file, kReadFailed, or kLogFailed when
    // the alerts could not be written (the packets were read).
    int Inspect(Detector& detector, const SecurityLog& log, int max, std::string& error);

    explicit Capture(pcap_t* pcap) : pcap_(pcap) {}

  private:
    pcap_t* pcap_;
    std::vector<Alert> alerts_;
};

// A whole capture file through a detector of `level`; false with error's
// text when the file cannot be read or the log not written.
bool InspectCaptureFile(const std::string& path, int level, const std::vector<uint32_t>& local,
                        const SecurityLog& log, std::string& error);

}  // namespace cv::ips
