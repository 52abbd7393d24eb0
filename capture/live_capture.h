// One libpcap capture handle, owned: opened on a device, run by a loop on
// one thread, stopped from any other.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cv::capture {

struct CaptureParameters {
    std::string device;
    int snap_length = 65536;
    bool promiscuous = true;
    int timeout_ms = 100;
    std::string filter;  // a BPF expression; empty: every frame
    bool nonblocking = false;
};

enum class OpenResult { kOk, kPermissionDenied, kFailed };

// A frame as the handle delivers it.
using FrameFn = std::function<void(const pcap_pkthdr& header, const uint8_t* bytes)>;

class LiveCapture {
  public:
    LiveCapture() = default;
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;
    ~LiveCapture();

    // The library's text in error() on failure.
    OpenResult Open(const CaptureParameters& parameters);
    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    int Datalink() const;
    // The descriptor to poll (nonblocking handles).
    int SelectableFd() const;

    // Runs until Break() (or an error); false on an error.
    bool Loop(const FrameFn& frame);
    // Delivers what is there, at most `count` frames (-1: a buffer's worth);
    // the number delivered, -1 on an error.
    int Dispatch(const FrameFn& frame, int count = -1);
    void Break();

    // Frames the kernel dropped for want of room, since the open.
    uint32_t Dropped() const;
    void Close();

  private:
    pcap_t* handle_ = nullptr;
    std::string error_;
};

}  // namespace cv::capture
