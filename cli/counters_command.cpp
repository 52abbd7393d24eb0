// cvctl counters: the driver's traffic counters (IOCTL_CMD_GET_COUNTERS).
#include "cli/info_listing.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "core/driver_interface/device_connector.h"

namespace cv::cli {

namespace {

int Counters(const CommandContext& ctx) {
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl counters\n");
        return 2;
    }

    LoggedMessages logged;
    DeviceConnector connector;
    auto device = connector.OpenInfoDevice();
    if (!device)
        return Fail(ctx, logged, "cannot open the driver's info device");
    flt_counters counters{};
    uint32_t got = 0;
    if (!device->Control(IOCTL_CMD_GET_COUNTERS, {},
                         {reinterpret_cast<uint8_t*>(&counters), sizeof counters}, got) ||
        got != sizeof counters) {
        return Fail(ctx, logged, "the driver did not return its counters");
    }
    auto n = [](uint64_t v) { return std::to_string(v); };
    PrintTable(ctx.out, {"COUNTER", "VALUE"},
               {{"BYTES IN", n(counters.bytes_in)},
                {"BYTES OUT", n(counters.bytes_out)},
                {"COUNTED IN", n(counters.counted_in)},
                {"COUNTED OUT", n(counters.counted_out)}});
    return 0;
}

}  // namespace

CV_CLI_COMMAND(counters, "counters", "the driver's traffic counters", Counters);

}  // namespace cv::cli
