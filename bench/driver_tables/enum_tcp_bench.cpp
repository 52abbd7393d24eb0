// IOCTL_CMD_ENUM_TCP over a connection table of N tracked connections: the
// time of one whole enumeration, and the memory the tables take from the pool.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/tcp_states.h"
#include "driver/dispatch/control_device.h"
#include "driver/kernel/caller_identity.h"
#include "driver/kernel/pool.h"
#include "driver/state/driver_state.h"
#include "driver/tables/object_table.h"
#include "driver/tables/socket_tables.h"

namespace {

using namespace cv;
using namespace cv::drv;

// Swaps the two low bytes and drops anything above 16 bits: 443 is 0x01BB and becomes 0xBB01.
uint16_t Port(uint32_t p) {
    return static_cast<uint16_t>((p >> 8 & 0xFF) | (p & 0xFF) << 8);
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// A driver state tracking n connections, as objects spaced like heap blocks.
struct TrackedConnections {
    // A failed step returns early with ok still false, so a caller must check ok before using the
    // state or the sizes. The destructor runs in that case too.
    explicit TrackedConnections(int n) {
        state = std::make_unique<DriverState>();
        if (state->InitializeCore() != STATUS_SUCCESS)
            return;
        // From here on, only the tables take memory.
        const size_t heap_before = HeapInUse();
        // Read after InitializeCore, so blocks the core took stay out of the difference.
        const size_t blocks_before = kern::PoolBlockCount();
        if (CreateObjectTables(*state) != 0 || CreateConnectionTables(*state) != 0)
            return;
        kern::ScopedCallerIdentity id({1234, 1234, std::vector<uint8_t>(20, 1)});
        ObjectTable& objects = *state->tables.objects;
        for (int i = 0; i < n; ++i) {
            // Keys lie 0x60 bytes apart and never repeat: i = 2 gives 0x7F00000000C0.
            const uintptr_t key = 0x7F0000000000ull + uintptr_t(i) * 0x60;
            if (objects.RegisterObject(nullptr, key, kObjectConnection, kProtoTcp, nullptr) != 0)
                return;
            LockedObject r = objects.FindObject(key);
            // Local ports run from 1024 to 61023 and start over at i = 60000, where the remote
            // address changes from 0x0B000000 to 0x0A000000. The address pairs thus stay distinct
            // up to 120000 connections, above the largest count run here.
            r->local = kern::TransportAddress::Ipv4(0x0200000A, Port(1024 + i % 60000));
            r->remote = kern::TransportAddress::Ipv4(0x0A000000u | uint32_t(i / 60000 + 1) << 24,
                                                     Port(443));
            r->bytes_in = uint32_t(i);
            if (objects.AddConnection(*r, kTcpEstablishedOut) != 0)
                return;
        }
        // Taken once all n connections are in, so growth of the tables during the loop is counted.
        table_bytes = HeapInUse() - heap_before;
        pool_blocks = kern::PoolBlockCount() - blocks_before;
        ok = true;
    }
    ~TrackedConnections() {
        if (state) {
            DestroySocketTables(*state);
            state->ReleaseCore();
        }
    }

    std::unique_ptr<DriverState> state;
    size_t table_bytes = 0;  // heap under the pool's blocks, headers included
    size_t pool_blocks = 0;
    bool ok = false;
};

void BM_EnumTcp(benchmark::State& bm) {
    const int n = static_cast<int>(bm.range(0));
    TrackedConnections tracked(n);
    if (!tracked.ok) {
        bm.SkipWithError("setting up the tables failed");
        return;
    }
    // Room for one record more than expected, so the right answer does not fill the buffer to its
    // end.
    std::vector<uint8_t> out((n + 1) * sizeof(tcp_nfo));
    const uint64_t allocations = kern::PoolAllocationCount();
    DeviceAnswer answer{};
    for (auto _ : bm) {
        answer = DeviceControl(*tracked.state, DeviceKind::Info, IOCTL_CMD_ENUM_TCP, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Checks the last answer only, outside the timed loop: 1000 connections must give exactly 1000
    // records.
    if (answer.status != STATUS_SUCCESS || answer.information != n * sizeof(tcp_nfo))
        bm.SkipWithError("the enumeration did not list every connection");
    bm.counters["connections"] = n;
    // An inverted rate, the elapsed time over connections times iterations: 1000 connections
    // listed in 1 ms make 1 microsecond a record.
    bm.counters["ns_per_record"] =
        benchmark::Counter(double(n) * double(bm.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bm.counters["output_bytes"] = double(answer.information);
    bm.counters["pool_allocs_per_enum"] =
        double(kern::PoolAllocationCount() - allocations) / double(bm.iterations());
    bm.counters["pool_blocks"] = double(tracked.pool_blocks);
    bm.counters["table_heap_bytes"] = double(tracked.table_bytes);
    // What the empty tables take is shared out over the connections as well.
    bm.counters["heap_bytes_per_conn"] = double(tracked.table_bytes) / n;
}
BENCHMARK(BM_EnumTcp)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
