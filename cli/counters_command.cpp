// cvctl counters: the driver's traffic counters (IOCTL_CMD_GET_COUNTERS).
#include "cli/info_listing.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "core/driver_interface/device_connector.h"

namespace cv::cli {

namespace {

int Counters(const CommandContext& ctx) {
    // main has taken --json out of args by now, so whatever is left is a usage error.
    if (!ctx.args.empty()) {
        std::fprintf(ctx.err, "usage: cvctl counters [--json]\n");
        return 2;
    }

    LoggedMessages logged;
    DeviceConnector connector;
    auto device = connector.OpenInfoDevice();
    if (!device)
        return Fail(ctx, logged, "cannot open the driver's info device");
    flt_counters counters{};
    uint32_t got = 0;
    // The request sends no input and wants exactly one flt_counters back. A shorter answer would
    // leave the tail of the zeroed struct to be printed as counts of 0, so it fails like a refused
    // request.
    if (!device->Control(IOCTL_CMD_GET_COUNTERS, {},
                         {reinterpret_cast<uint8_t*>(&counters), sizeof counters}, got) ||
        got != sizeof counters) {
        return Fail(ctx, logged, "the driver did not return its counters");
    }
    if (ctx.json) {
        // The braces pick the uint64_t overload of Add and refuse a narrowing conversion. The
        // names are those JsonName would make of the captions below, as BYTES IN gives bytes_in.
        JsonObject()
            .Add("bytes_in", uint64_t{counters.bytes_in})
            .Add("bytes_out", uint64_t{counters.bytes_out})
            .Add("counted_in", uint64_t{counters.counted_in})
            .Add("counted_out", uint64_t{counters.counted_out})
            .Print(ctx.out);
        return 0;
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

CV_CLI_JSON_COMMAND(counters, "counters [--json]", "the driver's traffic counters", Counters,
                    nullptr);

}  // namespace cv::cli
