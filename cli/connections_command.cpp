// cvctl connections: the TCP connections the driver tracks, as the
// program-control window lists them.
#include "cli/info_listing.h"
#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/ports_info.h"

namespace cv::cli {

namespace {

int Connections(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl connections [--json]\n");
        return 2;
    }

    // Stands ahead of the connector so that whatever is logged while the list is fetched is
    // collected for Fail to print.
    LoggedMessages logged;
    DeviceConnector connector;
    CPortsInfo info(connector);
    if (!info.GetConected())
        return Fail(ctx, logged, "cannot list the connections");
    // result() is one flat list, which PrintRows cuts into groups of five, so the columns must
    // keep the order of its texts. Twelve texts give two rows, and the last two are dropped.
    return PrintRows(ctx, "connections",
                     {{"PROCESS"},
                      {"PID", true},
                      {"LOCAL PORT", true},
                      {"REMOTE PORT", true},
                      {"REMOTE ADDRESS"}},
                     info.result());
}

}  // namespace

CV_CLI_JSON_COMMAND(connections, "connections [--json]", "the TCP connections the driver tracks",
                    Connections, nullptr);

}  // namespace cv::cli
