// cvctl status: whether the daemon runs and may be used, its version and
// state (packet hook, session, programs supervised, rules loaded) and the
// counters. Exit 0 when it runs, 1 when it does not, 3 when it runs but this
// user may not use it.
#include <grp.h>
#include <sys/stat.h>

#include <cstring>

#include "cli/command.h"
#include "cli/json_writer.h"
#include "cli/session_reload.h"
#include "cli/text_table.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "common/version.h"
#include "core/driver_interface/session_notes.h"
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

// The report as "name: value" lines, or with --json one object: each name
// with its blanks as underscores, a value of digits alone a number.
class Report {
  public:
    explicit Report(const CommandContext& ctx) : ctx_(ctx) {}
    ~Report() {
        if (ctx_.json)
            json_.Print(ctx_.out);
    }
    void Add(const std::string& name, const std::string& value) {
        if (!ctx_.json) {
            std::fprintf(ctx_.out, "%s: %s\n", name.c_str(), value.c_str());
            return;
        }
        bool number = !value.empty() && value.size() < 20 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
        if (number)
            json_.Raw(JsonName(name), value);
        else
            json_.Add(JsonName(name), value);
        const std::string open = "open (pid ";
        if (name == "session" && value.rfind(open, 0) == 0)
            json_.Raw("session_pid", value.substr(open.size(), value.size() - open.size() - 1));
    }
    // The daemon's own "name: value" lines.
    void AddLines(const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            size_t colon = line.find(": ");
            if (colon != std::string::npos)
                Add(line.substr(0, colon), line.substr(colon + 2));
            at = end + 1;
        }
    }

  private:
    const CommandContext& ctx_;
    JsonObject json_;
};

int Status(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl status [--json]\n");
        return 2;
    }
    Report report(ctx);
    std::string dir = DriverObjectDir();
    report.Add("object directory", dir);
    // What the session said of itself (the firewall off for a filters.dat that did not load).
    for (const auto& [name, text] : ReadSessionNotes(RunningSessionDir()))
        report.Add(name, text);
    DeviceOpenError error = DeviceOpenError::kNone;
    auto device = DriverDevice::Open(kInfoDeviceName, &error, dir);
    if (!device) {
        DaemonAccess access =
            DiagnoseDaemonAccess(dir, kInfoDeviceName, error == DeviceOpenError::kAccessDenied);
        bool running = access.problem != DaemonProblem::kNotRunning;
        report.Add("daemon", running ? "running, not usable" : "not running");
        report.Add("why", DaemonAccessText(access, dir));
        return running ? kNoPermission : 1;
    }
    report.Add("daemon", "running");
    report.Add("daemon group", GroupOf(dir));
    auto status = device->Control(IOCTL_CMD_GET_STATUS, {}, 4096);
    if (status && status->status == 0) {
        std::string text(status->output.begin(), status->output.end());
        report.AddLines(text);
        if (text.rfind(std::string("version: ") + kProjectVersion + "\n", 0) != 0)
            report.Add("warning", DaemonVersionMismatch(dir));
    } else {
        std::string version = ReadDaemonVersion(dir);
        report.Add("version", (version.empty() ? "?" : version) + " (an older daemon: no status)");
    }
    flt_counters counters{};
    auto got = device->Control(IOCTL_CMD_GET_COUNTERS, {}, sizeof counters);
    if (got && got->status == 0 && got->output.size() == sizeof counters) {
        std::memcpy(&counters, got->output.data(), sizeof counters);
        report.Add("bytes in", std::to_string(counters.bytes_in));
        report.Add("bytes out", std::to_string(counters.bytes_out));
        report.Add("counted in", std::to_string(counters.counted_in));
        report.Add("counted out", std::to_string(counters.counted_out));
    }
    return 0;
}

}  // namespace

CV_CLI_JSON_COMMAND(status, "status [--json]",
                    "the daemon: running or not, version, packet hook, session, programs, rules, "
                    "counters",
                    Status, "3 the daemon runs but may not be used by the caller");

}  // namespace cv::cli
