// MatchRules against a plain loop over the same rule bytes, an IPv6 record
// against as many IPv6 rules, decisions with
// few and many processes listed, and the event queue's throughput with one or
// four producers against one drainer, at full speed
// and paced below the drain's rate (the records drained counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"
#include "driver/rules/rule_match.h"
#include "driver/state/driver_state.h"

namespace {

using namespace cv;

constexpr uint16_t Port(uint16_t p) {
    return uint16_t(p >> 8 | p << 8);
}

flt_rule MakeRule(uint16_t port) {
    flt_rule r{};
    r.action = kActionAllow;
    r.protocol = kProtoTcp;
    r.direction = kDirOut;
    r.to_port_lo = Port(port);
    r.log = kLogOn;
    std::memset(r.users, 0xFF, sizeof r.users);
    return r;
}

flt_event MakeRecord() {
    flt_event e{};
    e.size = sizeof e;
    e.type = kEventConnect;
    e.direction = kDirOut;
    e.protocol = kProtoTcp;
    e.pid = -1;
    e.src = {2, Port(40000), 0x0101A8C0, {}};
    e.dst = {2, Port(443), 0x0A0000CB, {}};
    e.addr_len = 16;
    return e;
}

// Chain 0 holds n rules; only the last fits (the others differ in the remote port).
void LoadChain(drv::DriverState& state, int n) {
    state.chains.ClearChain(0);
    for (int i = 0; i < n; ++i)
        state.chains.AppendRule(MakeRule(i == n - 1 ? 443 : 1000 + i));
    state.chains.ActivateChain(0);
}

void BM_MatchRules(benchmark::State& st) {
    const int n = int(st.range(0));
    drv::DriverState state;
    state.InitializeCore();
    LoadChain(state, n);
    flt_event record = MakeRecord();
    flt_rule copy;
    for (auto _ : st) {
        uint32_t d = drv::MatchRules(state.rules(), record, {}, &copy);
        benchmark::DoNotOptimize(d);
    }
    if (drv::MatchRules(state.rules(), record, {}, &copy) != kActionAllow)
        st.SkipWithError("no fit");
    st.counters["ns_per_rule"] =
        benchmark::Counter(double(n) * double(st.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The IPv6 counterpart: n IPv6 rules to the prefix 2001:db8::/32, only the
// last fits (the others differ in the remote port).
void BM_MatchRules6(benchmark::State& st) {
    const int n = int(st.range(0));
    drv::DriverState state;
    state.InitializeCore();
    state.chains.ClearChain(0);
    for (int i = 0; i < n; ++i) {
        flt_rule6 r{};
        r.action = kActionAllow;
        r.protocol = kProtoTcp;
        r.direction = kDirOut;
        r.to_addr[0] = 0x20;
        r.to_addr[1] = 0x01;
        r.to_addr[2] = 0x0d;
        r.to_addr[3] = 0xb8;
        std::memset(r.to_mask, 0xFF, 4);
        r.to_port_lo = Port(i == n - 1 ? 443 : 1000 + i);
        r.log = kLogOn;
        std::memset(r.users, 0xFF, sizeof r.users);
        state.chains.AppendRule(r);
    }
    state.chains.ActivateChain(0);
    flt_event6 record{};
    record.size = sizeof record;
    record.type = kEventConnect;
    record.direction = kDirOut;
    record.protocol = kProtoTcp;
    record.pid = -1;
    record.src.family = record.dst.family = 10;
    record.src.port = Port(40000);
    record.dst.port = Port(443);
    record.src.addr[15] = 5;
    std::memcpy(record.dst.addr, "\x20\x01\x0d\xb8", 4);
    record.dst.addr[15] = 9;
    record.addr_len = sizeof(flt_addr6);
    flt_rule6 copy;
    for (auto _ : st) {
        uint32_t d = drv::MatchRules(state.rules(), record, {}, &copy);
        benchmark::DoNotOptimize(d);
    }
    if (drv::MatchRules(state.rules(), record, {}, &copy) != kActionAllow)
        st.SkipWithError("no fit");
    st.counters["ns_per_rule"] =
        benchmark::Counter(double(n) * double(st.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One decision's process-list work and match (the name check of the socket
// open, then MatchRules with the process's chain) for the process listed
// last, among n named processes.
void BM_DecisionAmongProcesses(benchmark::State& st) {
    const int n = int(st.range(0));
    drv::DriverState state;
    state.InitializeCore();
    LoadChain(state, 10);
    for (int i = 0; i < n; ++i)
        state.processes.SetProcessName(uint32_t(1000 + i), "/usr/bin/program", 0);
    flt_event record = MakeRecord();
    record.pid = 1000 + n - 1;
    flt_rule copy;
    for (auto _ : st) {
        bool named = state.processes.HasName(uint32_t(record.pid));
        uint32_t d = drv::MatchRules(state.rules(), record, {}, &copy);
        benchmark::DoNotOptimize(named);
        benchmark::DoNotOptimize(d);
    }
    if (drv::MatchRules(state.rules(), record, {}, &copy) != kActionAllow)
        st.SkipWithError("no fit");
    st.SetItemsProcessed(int64_t(st.iterations()));
}

// Reads the bytes the matcher compares, in a plain array, without deciding.
void BM_PlainLoop(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<flt_rule> rules;
    for (int i = 0; i < n; ++i)
        rules.push_back(MakeRule(i == n - 1 ? 443 : 1000 + i));
    for (auto _ : st) {
        uint32_t acc = 0;
        for (const flt_rule& r : rules) {
            acc += uint32_t(r.protocol) ^ uint32_t(r.direction) ^ r.from_addr ^ r.from_mask ^
                   r.to_addr ^ r.to_mask ^ r.from_port_lo ^ r.to_port_lo ^ r.to_port_hi ^
                   r.users[0];
        }
        benchmark::DoNotOptimize(acc);
    }
    st.counters["ns_per_rule"] =
        benchmark::Counter(double(n) * double(st.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One batch: producers queue `per_producer` records each (every `period` at
// the earliest, when given) while one drainer empties the queue with
// 65536-byte drains, until every producer is done. The records drained.
uint64_t QueueAndDrain(drv::DriverState& state, int producers, int per_producer,
                       std::chrono::nanoseconds period) {
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            flt_event e = MakeRecord();
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < per_producer; ++i) {
                if (period.count()) {
                    next += period;
                    while (std::chrono::steady_clock::now() < next) {
                    }
                }
                state.queue.QueueEvent(e);
            }
            --running;
        });
    }
    std::vector<uint8_t> out(kEventsBufferSize);
    uint64_t drained = 0;
    for (;;) {
        const bool last = running.load() == 0;
        uint32_t n = state.queue.DrainEvents(out);
        // The connect records only: the queue's loss reports are not records queued.
        for (uint32_t at = 0; at + sizeof(flt_event) <= n;) {
            flt_event e;
            std::memcpy(&e, out.data() + at, sizeof e);
            drained += e.type == kEventConnect;
            at += e.size;
        }
        if (last && n == 0)
            break;
    }
    for (auto& t : threads)
        t.join();
    return drained;
}

// Producers at full speed (arg 1 = 0), or together at half the rate the
// drainer reached in a full-speed batch just before (arg 1 = 1): then no
// record may be dropped.
void BM_QueueAndDrain(benchmark::State& st) {
    const int producers = int(st.range(0));
    const bool paced = st.range(1) != 0;
    constexpr int kPerProducer = 200000;
    drv::DriverState state;
    state.InitializeCore();
    drv::DeviceOpen(state, drv::DeviceKind::Control);
    std::chrono::nanoseconds period{0};
    if (paced) {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t n = QueueAndDrain(state, producers, kPerProducer, period);
        double drain_rate =
            double(n) /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        period = std::chrono::nanoseconds(int64_t(2e9 * producers / drain_rate));
        st.counters["paced_per_s"] = 1e9 * producers / double(period.count());
    }
    uint64_t drained_total = 0;
    for (auto _ : st)
        drained_total += QueueAndDrain(state, producers, kPerProducer, period);
    // The records that came out, not those handed in.
    const double queued = double(st.iterations()) * producers * kPerProducer;
    st.SetItemsProcessed(int64_t(drained_total));
    st.counters["dropped"] = queued - double(drained_total);
    st.counters["ratio"] = double(drained_total) / queued;
    st.SetLabel(std::string("event queue: records drained over records queued") +
                (paced ? " at half the drain's rate" : " at full speed") + "; " +
                std::to_string(producers) + " producers x " + std::to_string(kPerProducer) +
                " records");
}

}  // namespace

BENCHMARK(BM_MatchRules)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_MatchRules6)->Arg(1)->Arg(1000);
BENCHMARK(BM_DecisionAmongProcesses)->Arg(10)->Arg(10000);
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_QueueAndDrain)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
