// cv_capture: the capture helper (see helper_protocol.h). It runs with
// CAP_NET_RAW from its file, so it trusts nothing it is given: it serves
// only root and the members of its file's group, opens only a device that
// libpcap lists, takes a filter only by name, writes only to a pipe, and
// gives up every capability as soon as the handle is open.
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_device.h"
#include "capture/frame_classifier.h"
#include "capture/frame_counts.h"
#include "capture/helper_protocol.h"
#include "capture/live_capture.h"
#include "capture/record_io.h"
#include "common/command_line.h"
#include "platform/full_io.h"

namespace cv::capture {
namespace {

int Refuse(int code, const std::string& why) {
    std::fprintf(stderr, "cv_capture: %s\n", why.c_str());
    return code;
}

// A view, not a copy: the object behind p has to live until AppendRecord has taken the bytes.
std::span<const uint8_t> Bytes(const void* p, size_t n) {
    return {static_cast<const uint8_t*>(p), n};
}

// Writes straight to the output, past any buffer of Serve. Main calls it only after the output has
// proved to be a pipe or socket.
bool SendFailed(const std::string& text) {
    std::vector<uint8_t> out;
    const std::span<const uint8_t> parts[] = {Bytes(text.data(), text.size())};
    AppendRecord(out, RecordKind::kFailed, parts);
    return WriteAll(STDOUT_FILENO, out.data(), out.size());
}

// No capability is needed once the handle is open.
void DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call splits each capability set over two elements, so both must be passed.
    // All zeros asks for empty effective, permitted and inheritable sets.
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// Monotonic, so setting the system clock does not disturb the report intervals. 5 s and 250000000
// ns give 5250.
uint64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

CountsRecord Record(const SecondCounts& counts, uint32_t dropped) {
    CountValues live = counts.Live(), at = counts.AtSecond();
    return {live.total, live.sent, live.received, dropped, counts.second(),
            at.total,   at.sent,   at.received,   0};
}

int Serve(const HelperRequest& request, LiveCapture& capture) {
    FrameClassifier classifier(request.local_address);
    SecondCounts counts;
    CountsRecord reported{};
    std::vector<uint8_t> out;
    uint64_t last_report = 0;
    auto count = [&](const pcap_pkthdr& h, const uint8_t* bytes) {
        counts.Count(h.ts.tv_sec, classifier.IsSent(bytes, h.caplen));
    };
    auto pass = [&](const pcap_pkthdr& h, const uint8_t* bytes) {
        PacketRecord p{
            static_cast<uint64_t>(h.ts.tv_sec) * 1000000 + static_cast<uint64_t>(h.ts.tv_usec),
            h.caplen, h.len};
        const std::span<const uint8_t> parts[] = {Bytes(&p, sizeof p), Bytes(bytes, h.caplen)};
        AppendRecord(out, RecordKind::kPacket, parts);
    };
    pollfd fds[2] = {{capture.SelectableFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    bool pending = false;  // counts not yet reported
    uint32_t dropped = 0;
    uint64_t last_drop_check = 0;
    for (;;) {
        int wait = 1000;  // the capture's read time-out wakes it for frames
        if (pending)
            wait = static_cast<int>(std::max<int64_t>(
                0, kCountsIntervalMs - static_cast<int64_t>(NowMs() - last_report)));
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            return 1;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;  // the caller is gone
        }
        int n =
            request.mode == HelperMode::kCounts ? capture.Dispatch(count) : capture.Dispatch(pass);
        if (n < 0)
            return SendFailed(capture.error()), 1;
        // Count changes go out at most every kCountsIntervalMs, and the last
        // of them within that time, so the totals stay exact; the counts
        // (in packets mode the kernel's drops alone) also once a second.
        uint64_t now = NowMs();
        // Asking the library for its statistics reads files: once a second.
        if (now - last_drop_check >= 1000) {
            dropped = capture.Dropped();
            last_drop_check = now;
        }
        CountsRecord record = Record(counts, dropped);
        pending = request.mode == HelperMode::kCounts &&
                  std::memcmp(&record, &reported, sizeof record) != 0;
        if ((pending && now - last_report >= static_cast<uint64_t>(kCountsIntervalMs)) ||
            now - last_report >= 1000) {
            const std::span<const uint8_t> parts[] = {Bytes(&record, sizeof record)};
            AppendRecord(out, RecordKind::kCounts, parts);
            reported = record;
            last_report = now;
            pending = false;
        }
        if (!out.empty()) {
            if (!WriteAll(STDOUT_FILENO, out.data(), out.size()))
                return 0;  // the reader is gone
            out.clear();
        }
    }
}

constexpr const char* kUsage =
    "usage: cv_capture counts DEVICE [ADDRESS]\n"
    "       cv_capture packets DEVICE SNAPLEN FILTER\n"
    "       cv_capture --help | --version\n"
    "\n"
    "The capture helper of corvane's traffic indicators and intrusion protection:\n"
    "opens DEVICE with its capability cap_net_raw and writes records to its output,\n"
    "which must be a pipe, until its input ends. Only root and the members of its\n"
    "file's group may run it. Not a command for users.\n"
    "\n"
    "Exit status: 0 when its input or output ends; 2 a usage error or an output\n"
    "that is no pipe; 3 the caller may not capture; 4 the device is not listed or\n"
    "cannot be opened.\n";

// libpcap's D-Bus pseudo-devices open a bus by an address that is the
// caller's to choose: no network device, never opened here.
bool IsBusDevice(const std::string& name) {
    return name.rfind("dbus-", 0) == 0;
}

int Main(int argc, char** argv) {
    // Nothing of the caller's environment reaches libpcap or what it loads.
    clearenv();
    if (argc == 2) {
        if (auto code = AnswerStandardOption(argv[1], kHelperName, kUsage))
            return *code;
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string why;
    auto request = ParseHelperArguments(args, &why);
    if (!request)
        return Refuse(kHelperUsage, why);

    struct stat self {};
    if (stat("/proc/self/exe", &self) != 0)
        return Refuse(kHelperRefused, "cannot tell its own group");
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    if (!groups.empty())
        groups.resize(static_cast<size_t>(
            std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    if (!CallerMayCapture(getuid(), getgid(), groups, self.st_gid)) {
        group* g = getgrgid(self.st_gid);
        std::string name = g ? g->gr_name : std::to_string(self.st_gid);
        return Refuse(kHelperRefused, "not allowed: only root and the members of the group " +
                                          name + " may capture");
    }

    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) != 0 ||
        !(S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)))
        return Refuse(kHelperUsage, "the output must be a pipe");
    signal(SIGPIPE, SIG_IGN);

    auto devices = ListAllCaptureDevices(&why);
    bool listed = false;
    for (const CaptureDevice& d : devices ? *devices : std::vector<CaptureDevice>{})
        listed = listed || (d.name == request->device && !IsBusDevice(d.name));
    if (!listed) {
        SendFailed("no capture device " + request->device);
        return Refuse(kHelperNoDevice, "no capture device " + request->device);
    }

    CaptureParameters p;
    p.device = request->device;
    p.snap_length = request->snap_length;
    p.filter = *FilterExpression(request->filter);
    p.nonblocking = true;
    LiveCapture capture;
    if (capture.Open(p) != OpenResult::kOk) {
        SendFailed(capture.error());
        return Refuse(kHelperNoDevice, capture.error());
    }
    DropCapabilities();

    OpenedRecord opened{capture.Datalink(), 0};
    std::vector<uint8_t> out;
    const std::span<const uint8_t> parts[] = {Bytes(&opened, sizeof opened)};
    AppendRecord(out, RecordKind::kOpened, parts);
    if (!WriteAll(STDOUT_FILENO, out.data(), out.size()))
        return 0;
    return Serve(*request, capture);
}

}  // namespace
}  // namespace cv::capture

int main(int argc, char** argv) {
    return cv::capture::Main(argc, argv);
}
