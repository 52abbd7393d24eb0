// Round trip of a control call through the real daemon: IOCTL_CMD_GET_EVENTS
// with nothing queued.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/host/bench_daemon.h"
#include "common/ioctl_codes.h"
#include "common/nt_status.h"
#include "common/object_names.h"
#include "platform/driver_device.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Starts a daemon in a temporary directory, opens its control device there and times one request
// after another on the steady clock. Each sample is kept in microseconds, and ReportLatency turns
// them into a median and a 99th percentile. The directory is declared first, so it outlives the
// daemon and the device that use it.
void BM_GetEventsRoundTrip(benchmark::State& state) {
    test::TempDir dir;
    test::DaemonProcess daemon(dir.path());
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    auto control = DriverDevice::Open(kControlDeviceName, nullptr, dir.path());
    if (!control) {
        state.SkipWithError("the control device did not open");
        return;
    }
    std::vector<uint8_t> out(65536);
    std::vector<double> us;
    // Room for 1048576 samples up front, so the vector does not reallocate between calls until
    // then.
    us.reserve(1 << 20);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto answer = control->Control(IOCTL_CMD_GET_EVENTS, {}, out);
        auto t1 = std::chrono::steady_clock::now();
        // Success with zero bytes is the only answer accepted, since a drained event would make
        // the call do different work.
        if (!answer || answer->status != STATUS_SUCCESS || answer->output_length != 0) {
            state.SkipWithError("unexpected answer");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    bench::ReportLatency(state, us);
}
BENCHMARK(BM_GetEventsRoundTrip)->MinTime(1.0)->UseRealTime();

}  // namespace
}  // namespace cv

BENCHMARK_MAIN();
