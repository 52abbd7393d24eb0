// cvctl listening: the listening ports the driver tracks, as the
// program-control window lists them.
#include "cli/info_listing.h"
#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/ports_info.h"

namespace cv::cli {

namespace {

int Listening(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl listening\n");
        return 2;
    }

    LoggedMessages logged;
    DeviceConnector connector;
    CPortsInfo info(connector);
    if (!info.GetListening())
        return Fail(ctx, logged, "cannot list the listening ports");
    return PrintRows(ctx, {"PROCESS", "PID", "PORT", "PROTOCOL"}, info.result());
}

}  // namespace

CV_CLI_COMMAND(listening, "listening", "the listening ports the driver tracks", Listening);

}  // namespace cv::cli
