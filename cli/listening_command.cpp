// cvctl listening: the listening ports the driver tracks, as the
// program-control window lists them.
#include "cli/info_listing.h"
#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/ports_info.h"

namespace cv::cli {

namespace {

int Listening(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl listening [--json]\n");
        return 2;
    }

    LoggedMessages logged;
    DeviceConnector connector;
    CPortsInfo info(connector);
    if (!info.GetListening())
        return Fail(ctx, logged, "cannot list the listening ports");
    return PrintRows(ctx, "listening", {{"PROCESS"}, {"PID", true}, {"PORT", true}, {"PROTOCOL"}},
                     info.result());
}

}  // namespace

CV_CLI_JSON_COMMAND(listening, "listening [--json]", "the listening ports the driver tracks",
                    Listening, nullptr);

}  // namespace cv::cli
