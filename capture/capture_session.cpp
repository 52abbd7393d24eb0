/*
 * Runs one capture on one thread, fed by either of two sources. Start tries the device in this
 * process and may fall back to a helper process; both paths set datalink_ before launching
 * thread_, so the thread reads it without a lock. The thread then updates counts_ or calls
 * packets_, and signals ended_ last. Stop makes the source end, joins the thread, and only then
 * closes the helper's output, which the thread reads until the join.
 */
#include "capture/capture_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "capture/record_io.h"

extern char** environ;

namespace cv::capture {

std::string HelperBesideProgram() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return kHelperName;
    std::string self(path, static_cast<size_t>(n));
    // Keeps the slash: "/opt/x/prog" gives "/opt/x/" plus the helper name. With no slash, npos + 1
    // wraps to 0 and the name stands alone.
    return self.substr(0, self.rfind('/') + 1) + kHelperName;
}

std::unique_ptr<CaptureSession> CaptureSession::Start(const HelperRequest& request,
                                                      PacketFn packets,
                                                      const SessionOptions& options,
                                                      std::string* error) {
    std::unique_ptr<CaptureSession> s(new CaptureSession);
    s->ended_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The direct thread reads this copy, since the caller's request may be gone by then.
    s->request_ = request;
    s->packets_ = std::move(packets);
    bool denied = false;
    std::string why;
    if (options.path != CapturePath::kHelper && s->StartDirect(request, &why, &denied))
        return s;
    // Under kAny only a permission refusal leads to the helper; an unknown filter or any other
    // open failure is reported here at once.
    if (options.path == CapturePath::kDirect || (options.path == CapturePath::kAny && !denied)) {
        if (error)
            *error = why;
        return nullptr;
    }
    std::string helper = options.helper_path.empty() ? HelperBesideProgram() : options.helper_path;
    if (!s->StartHelper(request, helper, error))
        return nullptr;
    return s;
}

CaptureSession::~CaptureSession() {
    Stop();
}

bool CaptureSession::StartDirect(const HelperRequest& request, std::string* error, bool* denied) {
    CaptureParameters p;
    p.device = request.device;
    p.snap_length = request.snap_length;
    if (request.mode == HelperMode::kPackets) {
        auto expression = FilterExpression(request.filter);
        if (!expression) {
            *error = "no such filter " + request.filter;
            return false;
        }
        p.filter = *expression;
    }
    OpenResult r = capture_.Open(p);
    *denied = r == OpenResult::kPermissionDenied;
    if (r != OpenResult::kOk) {
        *error = capture_.error();
        return false;
    }
    // Set only after a successful open, because Stop and dropped() choose their source by it.
    direct_ = true;
    datalink_ = capture_.Datalink();
    thread_ = std::thread([this] {
        if (request_.mode == HelperMode::kCounts) {
            FrameClassifier classifier(request_.local_address);
            auto count = [&](const pcap_pkthdr& h, const uint8_t* bytes) {
                counts_.Count(h.ts.tv_sec, classifier.IsSent(bytes, h.caplen));
            };
            capture_.Loop(count);
        } else {
            auto hand = [&](const pcap_pkthdr& h, const uint8_t* bytes) {
                // Widened to 64 bits before scaling: 2 s and 5 us give 2000005.
                PacketInfo info{static_cast<uint64_t>(h.ts.tv_sec) * 1000000 +
                                    static_cast<uint64_t>(h.ts.tv_usec),
                                h.caplen, h.len, datalink_};
                packets_(info, bytes);
            };
            capture_.Loop(hand);
        }
        Ended();
    });
    return true;
}

bool CaptureSession::StartHelper(const HelperRequest& request, const std::string& helper,
                                 std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    int in[2], out[2];
    // Close-on-exec keeps the session's own pipe ends out of the helper. If it inherited the write
    // end of its input, closing helper_in_ would not give it end of file.
    if (pipe2(in, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    UniqueFd in_read(in[0]), in_write(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    UniqueFd out_read(out[0]), out_write(out[1]);
    // Room for a few blocks of frames (the pipe's default is 64 kB).
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> args = HelperArguments(request);
    args.insert(args.begin(), helper);
    std::vector<char*> argv;
    // argv points into these strings, so args must not change until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code, so the message uses rc and not errno.
    if (rc != 0)
        return fail("cannot run " + helper + ": " + std::strerror(rc));
    helper_ = pid;
    helper_in_ = std::move(in_write);
    helper_out_ = std::move(out_read);
    // While this process held out_write, the reader would see no end of file after the helper
    // died.
    in_read.reset();
    out_write.reset();

    reader_ = std::make_unique<RecordReader>(helper_out_.get());
    RecordHeader header{};
    std::span<const uint8_t> payload;
    if (!reader_->Next(header, payload)) {
        // No thread exists yet, so Stop skips the join and just ends and reaps the helper.
        Stop();
        return fail(helper + " ended without opening the device (see its message)");
    }
    if (header.kind != static_cast<uint32_t>(RecordKind::kOpened) ||
        payload.size() != sizeof(OpenedRecord)) {
        Stop();
        return fail(header.kind == static_cast<uint32_t>(RecordKind::kFailed)
                        ? std::string(payload.begin(), payload.end())
                        : helper + " did not open the device");
    }
    OpenedRecord opened{};
    std::memcpy(&opened, payload.data(), sizeof opened);
    datalink_ = opened.datalink;
    thread_ = std::thread([this] { ReadHelper(); });
    return true;
}

void CaptureSession::ReadHelper() {
    RecordHeader header{};
    std::span<const uint8_t> payload;
    while (reader_->Next(header, payload)) {
        if (header.kind == static_cast<uint32_t>(RecordKind::kCounts) &&
            payload.size() == sizeof(CountsRecord)) {
            CountsRecord c{};
            std::memcpy(&c, payload.data(), sizeof c);
            // The helper's counts are cumulative, so they replace the old values and are not
            // added.
            counts_.Set({c.total, c.sent, c.received}, c.second,
                        {c.at_total, c.at_sent, c.at_received});
            dropped_.store(c.dropped, std::memory_order_relaxed);
        } else if (header.kind == static_cast<uint32_t>(RecordKind::kPacket) &&
                   payload.size() >= sizeof(PacketRecord) && packets_) {
            PacketRecord p{};
            std::memcpy(&p, payload.data(), sizeof p);
            // The frame must fill the rest of the record exactly: a payload of 76 bytes less the
            // 16 of PacketRecord needs captured to be 60. Otherwise the record is skipped and
            // reading goes on.
            if (p.captured == payload.size() - sizeof p)
                packets_({p.time_us, p.captured, p.length, datalink_}, payload.data() + sizeof p);
        }
    }
    Ended();
}

void CaptureSession::Ended() {
    // An eventfd takes an 8-byte value; nothing here reads it back, so the descriptor stays
    // readable.
    uint64_t one = 1;
    if (ended_.valid() && write(ended_.get(), &one, sizeof one) != sizeof one) {
    }
}

uint32_t CaptureSession::dropped() const {
    return direct_ ? capture_.Dropped() : dropped_.load(std::memory_order_relaxed);
}

// Must not be called from the packets callback, which runs on thread_, as a thread cannot join
// itself.
void CaptureSession::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    if (direct_) {
        capture_.Break();
    } else if (helper_ > 0) {
        helper_in_.reset();
        // The process is reaped only below, so until then its number cannot pass to another
        // process and the signal cannot reach a stranger.
        kill(helper_, SIGTERM);
    }
    if (thread_.joinable())
        thread_.join();
    if (helper_ > 0) {
        int status = 0;
        while (waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
        }
        helper_ = -1;
    }
    helper_out_.reset();
}

}  // namespace cv::capture
