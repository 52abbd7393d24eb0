// A running capture for a program that may or may not capture itself: it
// opens the device directly when it may (root, or CAP_NET_RAW) and else
// runs the capture helper cv_capture and reads its pipe. Either way one
// thread of the session counts the frames (counts mode) or hands each frame
// to the caller (packets mode), until Stop().
//
//   auto s = CaptureSession::Start(request, {}, options, &error);
//   ... s->counts().sent.load() ...
//   s->Stop();
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture/frame_classifier.h"
#include "capture/frame_counts.h"
#include "capture/helper_protocol.h"
#include "capture/live_capture.h"
#include "capture/record_io.h"
#include "platform/unique_fd.h"

namespace cv::capture {

struct PacketInfo {
    uint64_t time_us = 0;  // capture time, microseconds since the epoch
    uint32_t captured = 0;
    uint32_t length = 0;  // on the wire
    int datalink = -1;    // the link type of the frame
};
// Called on the session's thread for each frame (packets mode).
using PacketFn = std::function<void(const PacketInfo& info, const uint8_t* bytes)>;

enum class CapturePath { kAny, kDirect, kHelper };

struct SessionOptions {
    // The helper executable; empty: cv_capture beside this program.
    std::string helper_path;
    CapturePath path = CapturePath::kAny;
};

class CaptureSession {
  public:
    // Nothing when the device cannot be opened either way (the reason in
    // *error). Packets mode needs `packets`.
    static std::unique_ptr<CaptureSession> Start(const HelperRequest& request, PacketFn packets,
                                                 const SessionOptions& options, std::string* error);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // The running counts (counts mode).
    const FrameCounts& counts() const { return counts_.live(); }
    // The counts of the frames captured before `second` (seconds since the
    // epoch) began. Asked a little after it began (frames arrive within the
    // read time-out), the values of two seconds differ by exactly the frames
    // captured between them.
    CountValues CountsBefore(int64_t second) const { return counts_.Before(second); }
    // Frames the kernel dropped, as last known (through the helper: as of
    // at most a second ago).
    uint32_t dropped() const;
    int datalink() const { return datalink_; }
    bool direct() const { return direct_; }
    // Readable once the capture has ended, by Stop() or by itself (the
    // device went away, the helper died).
    int ended_fd() const { return ended_.get(); }
    // Ends the capture and waits for the thread; idempotent.
    void Stop();

  private:
    CaptureSession() = default;
    bool StartDirect(const HelperRequest& request, std::string* error, bool* denied);
    bool StartHelper(const HelperRequest& request, const std::string& helper, std::string* error);
    void ReadHelper();

    HelperRequest request_;
    PacketFn packets_;
    void Ended();

    SecondCounts counts_;
    std::atomic<uint32_t> dropped_{0};
    int datalink_ = -1;
    bool direct_ = false;
    LiveCapture capture_;
    pid_t helper_ = -1;
    UniqueFd helper_in_;   // its input: closed to end it
    UniqueFd helper_out_;  // its records
    std::unique_ptr<RecordReader> reader_;
    UniqueFd ended_;
    std::thread thread_;
    bool stopped_ = false;
};

// The capture helper's path beside the running program.
std::string HelperBesideProgram();

}  // namespace cv::capture
