// cvctl status: whether the daemon runs and may be used, its version and
// state (packet hook, session, programs supervised, rules loaded) and the
// counters. Exit 0 when it runs, 1 when it does not, 3 when it runs but this
// user may not use it.
#include <grp.h>
#include <sys/stat.h>

#include <cstring>

#include "cli/command.h"
#include "cli/text_table.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "common/version.h"
#include "platform/daemon_access.h"
#include "platform/driver_device.h"
#include "platform/object_dirs.h"

namespace cv::cli {

namespace {

constexpr int kNoPermission = 3;

// Falls back step by step: "?" when the directory cannot be read, the bare number when the group
// has no name.
std::string GroupOf(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return "?";
    const group* g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

// Tries to open the info device first; only a failed open leads to a diagnosis. Once the device is
// open the exit status is 0, even if the status or counter request fails afterwards.
int Status(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl status\n");
        return 2;
    }
    std::string dir = DriverObjectDir();
    std::fprintf(ctx.out, "object directory: %s\n", dir.c_str());
    DeviceOpenError error = DeviceOpenError::kNone;
    auto device = DriverDevice::Open(kInfoDeviceName, &error, dir);
    // The open error says whether access was denied, which the diagnosis needs as a starting
    // point. Any problem other than kNotRunning counts as running but not usable, and so gives
    // exit status 3.
    if (!device) {
        DaemonAccess access =
            DiagnoseDaemonAccess(dir, kInfoDeviceName, error == DeviceOpenError::kAccessDenied);
        bool running = access.problem != DaemonProblem::kNotRunning;
        std::fprintf(ctx.out, "daemon: %s\n", running ? "running, not usable" : "not running");
        std::fprintf(ctx.out, "why: %s\n", DaemonAccessText(access, dir).c_str());
        return running ? kNoPermission : 1;
    }
    std::fprintf(ctx.out, "daemon: running\n");
    std::fprintf(ctx.out, "daemon group: %s\n", GroupOf(dir).c_str());
    auto status = device->Control(IOCTL_CMD_GET_STATUS, {}, 4096);
    // Two things can fail: the exchange itself, which gives no result, and the request, which
    // gives a nonzero status. Either one leads to the version-only line below.
    if (status && status->status == 0) {
        std::string text(status->output.begin(), status->output.end());
        std::fputs(text.c_str(), ctx.out);
        // rfind with position 0 tests the start of the text only. The newline in the pattern makes
        // the whole version match: without it "1.2" would also accept "1.20".
        if (text.rfind(std::string("version: ") + kProjectVersion + "\n", 0) != 0)
            std::fprintf(ctx.out, "warning: %s\n", DaemonVersionMismatch(dir).c_str());
    } else {
        std::fprintf(ctx.out, "version: %s (an older daemon: no status)\n",
                     ReadDaemonVersion(dir).empty() ? "?" : ReadDaemonVersion(dir).c_str());
    }
    flt_counters counters{};
    auto got = device->Control(IOCTL_CMD_GET_COUNTERS, {}, sizeof counters);
    // The size has to match exactly before the bytes are copied into the record; otherwise the
    // counters are simply left out.
    if (got && got->status == 0 && got->output.size() == sizeof counters) {
        std::memcpy(&counters, got->output.data(), sizeof counters);
        // The casts fit %llu on platforms where uint64_t is unsigned long.
        std::fprintf(ctx.out,
                     "bytes in: %llu\nbytes out: %llu\ncounted in: %llu\ncounted out: %llu\n",
                     static_cast<unsigned long long>(counters.bytes_in),
                     static_cast<unsigned long long>(counters.bytes_out),
                     static_cast<unsigned long long>(counters.counted_in),
                     static_cast<unsigned long long>(counters.counted_out));
    }
    return 0;
}

}  // namespace

CV_CLI_COMMAND(status, "status",
               "the daemon: running or not, version, packet hook, session, programs, rules, "
               "counters",
               Status);

}  // namespace cv::cli
