// cvctl reload: the running session loads filters.dat again.
#include "cli/command.h"
#include "cli/session_reload.h"

namespace cv::cli {

namespace {

int Reload(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl reload\n");
        return 2;
    }
    ReloadResult result = ReloadRunningSession();
    TellReload(result == ReloadResult::kRequested ? ctx.out : ctx.err, result);
    return result == ReloadResult::kRequested ? 0 : 1;
}

}  // namespace

CV_CLI_COMMAND(reload, "reload", "the running session loads filters.dat again", Reload);

}  // namespace cv::cli
