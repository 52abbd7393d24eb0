// cvctl install-rules FILE: a candidate filters file, once it checks, replaces
// the live filters.dat atomically under the filters lock, and the running
// session reloads. A file that does not check is refused: its faults go to
// standard error and the live file stays as it was.
#include "cli/command.h"
#include "cli/filters_check.h"
#include "cli/session_reload.h"
#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"

namespace cv::cli {

namespace {

int InstallRules(const CommandContext& ctx) {
    if (ctx.args.size() != 1 || ctx.args[0].empty()) {
        std::fprintf(ctx.err, "usage: cvctl install-rules FILE\n");
        return 2;
    }
    const std::string& candidate = ctx.args[0];
    const std::string live = JoinPath(ctx.install_dir, kFiltersFileName);
    std::string why;
    auto content = ReadRegularFile(candidate, kConfigFileLimit, &why);
    if (!content) {
        std::fprintf(ctx.err, "cvctl: cannot read the file %s\n", why.c_str());
        return 1;
    }
    CommandContext check = ctx;
    check.out = ctx.err;
    check.json = false;
    if (CheckFiltersFile(check, candidate) != 0 || ReadRegularFile(candidate) != content) {
        std::fprintf(ctx.err, "cvctl: %s does not check: %s is left as it was\n", candidate.c_str(),
                     live.c_str());
        return 1;
    }
    {
        auto lock = TakeFiltersLock();
        if (!WriteFileAtomically(live, *content)) {
            std::fprintf(ctx.err, "cvctl: cannot rewrite %s: it is left as it was\n", live.c_str());
            return 1;
        }
    }
    std::fprintf(ctx.out, "%s is installed as %s\n", candidate.c_str(), live.c_str());
    TellReload(ctx.out, ReloadRunningSession());
    return 0;
}

}  // namespace

CV_CLI_NAMED_COMMAND(install_rules, "install-rules", "install-rules FILE",
                     "a filters file that checks replaces the installed one; the session reloads",
                     InstallRules);

}  // namespace cv::cli
