// One libpcap capture handle, owned: opened on a device, run by a loop on
// one thread, stopped from any other.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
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

    // Runs `frame(header, bytes)` for each frame until Break() (or an
    // error); false on an error.
    template <class Fn>
    bool Loop(Fn& frame) {
        return handle_ && pcap_loop(handle_, -1, &OnFrame<Fn>, Context(frame)) != PCAP_ERROR;
    }
    // Delivers what is there, at most `count` frames (-1: a buffer's worth);
    // the number delivered, -1 on an error.
    template <class Fn>
    int Dispatch(Fn& frame, int count = -1) {
        return handle_ ? pcap_dispatch(handle_, count, &OnFrame<Fn>, Context(frame)) : -1;
    }
    void Break();

    // Frames the kernel dropped for want of room, since the open.
    uint32_t Dropped() const;
    void Close();

  private:
    template <class Fn>
    static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        (*reinterpret_cast<Fn*>(user))(*header, bytes);
    }
    template <class Fn>
    static u_char* Context(Fn& frame) {
        return reinterpret_cast<u_char*>(&frame);
    }

    pcap_t* handle_ = nullptr;
    std::string error_;
};

}  // namespace cv::capture
