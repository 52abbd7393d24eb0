// Cost of the driver's per-packet check on both paths, of a whole TCP
// connection (open, associate, connect, close) decided by the filter on the
// simulated transports against the same connection without the filter, and
// of an incoming connection accepted through the filter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/tcp_states.h"
#include "driver/dispatch/control_device.h"
#include "driver/dispatch/packet_check.h"
#include "driver/driver_entry.h"
#include "driver/kernel/work_queue.h"
#include "driver/sim/sim_socket_layer.h"
#include "driver/sim/sim_transport.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/listen_table.h"

namespace {

using namespace cv;

constexpr uint32_t kLocal = 0x0200000A, kRemote = 0x0900000A;

struct Tables {
    drv::DriverState state;
    Tables() {
        state.InitializeCore();
        state.tables.listens = drv::TableOwner<drv::ListenTable>(
            new drv::ListenTable, [](drv::ListenTable* t) { delete t; });
        state.tables.connections = drv::TableOwner<drv::ConnectionTable>(
            new drv::ConnectionTable, [](drv::ConnectionTable* t) { delete t; });
        state.tables.listens->Create();
        state.tables.connections->Create();
        // A busy machine: many connections and listeners.
        for (uint16_t i = 0; i < 2000; ++i) {
            state.tables.connections->Insert(kTcpEstablishedOut, kLocal, i, kRemote, 0xBB01, i + 1,
                                             nullptr);
            state.tables.listens->Insert(17, 0, i, i + 1, nullptr);
        }
    }
    ~Tables() {
        state.tables = drv::DriverTables{};
        state.ReleaseCore();
    }
};

std::vector<uint8_t> TcpPacket(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                               uint8_t flags) {
    std::vector<uint8_t> p(40, 0);
    p[0] = 0x45;
    p[3] = 40;
    p[9] = 6;
    std::memcpy(&p[12], &src, 4);
    std::memcpy(&p[16], &dst, 4);
    std::memcpy(&p[20], &sport, 2);
    std::memcpy(&p[22], &dport, 2);
    p[33] = flags;
    return p;
}

void BM_IpPathFits(benchmark::State& s) {
    Tables t;
    auto ack = TcpPacket(kLocal, kRemote, 1000, 0xBB01, 0x10);  // established, outgoing ACK
    for (auto _ : s)
        benchmark::DoNotOptimize(drv::CheckIpPacket(t.state, ack, true));
}
BENCHMARK(BM_IpPathFits);

void BM_IpPathLogged(benchmark::State& s) {
    Tables t;
    auto syn = TcpPacket(kRemote, kLocal, 0x3412, 0x5100, 0x02);  // SYN to a closed port
    std::vector<uint8_t> out(65536);
    int n = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(drv::CheckIpPacket(t.state, syn, false));
        if (++n % 512 == 0)
            t.state.queue.DrainEvents(out);
    }
}
BENCHMARK(BM_IpPathLogged);

void BM_LinkPathFits(benchmark::State& s) {
    Tables t;
    auto ip = TcpPacket(kRemote, kLocal, 0xBB01, 1000, 0x10);
    std::vector<uint8_t> eth(14, 2), rest(ip.begin() + 20, ip.end());
    eth[12] = 0x08;
    std::vector<uint8_t> hdr(ip.begin(), ip.begin() + 20);
    kern::NdisBuffer b3{rest.data(), uint32_t(rest.size()), 0, nullptr};
    kern::NdisBuffer b2{hdr.data(), 20, 0, &b3};
    kern::NdisBuffer b1{eth.data(), 14, 0, &b2};
    for (auto _ : s) {
        kern::NdisPacket p;
        p.head = &b1;
        benchmark::DoNotOptimize(drv::CheckFrame(t.state, false, p));
    }
}
BENCHMARK(BM_LinkPathFits);

// The simulated transport with the driver on top (started when filtered),
// the app's process named.
struct SimStack {
    kern::IoManager io;
    sim::SimTransport transport{io, kLocal};
    drv::DriverState state;
    drv::FilterDriver fd{state};
    kern::DriverObject driver;
    bool started = false;

    explicit SimStack(bool filtered) {
        driver.io = &io;
        driver.extension = &fd;
        started = filtered && drv::DriverEntry(&driver, "") == STATUS_SUCCESS;
        drv::SetProcessName(state, 100, "/usr/bin/app");
    }
    ~SimStack() {
        if (started)
            drv::CleanUpDriver(&driver);
    }
};

// One outgoing TCP connection through the socket layer: with or without the filter.
void Connection(benchmark::State& s, bool filtered) {
    SimStack stack(filtered);
    if (filtered && !stack.started) {
        s.SkipWithError("start failed");
        return;
    }
    std::vector<uint8_t> out(65536);
    sim::SimSocketLayer sockets(stack.io);
    sim::SimProcess app{100, 1000};
    int n = 0;
    for (auto _ : s) {
        sim::SimSocket& a = sockets.OpenAddress(app, 6, kern::TransportAddress::Ipv4(0, 0));
        sim::SimSocket& c = sockets.OpenConnection(app, 6);
        sockets.Associate(c, a);
        benchmark::DoNotOptimize(
            sockets.Connect(c, kern::TransportAddress::Ipv4(kRemote, 0x5000))->status());
        sockets.Close(c);
        sockets.Close(a);
        if (++n % 256 == 0)
            stack.state.queue.DrainEvents(out);
    }
}
void BM_ConnectionFiltered(benchmark::State& s) {
    Connection(s, true);
}
void BM_ConnectionUnfiltered(benchmark::State& s) {
    Connection(s, false);
}
BENCHMARK(BM_ConnectionFiltered)->Iterations(2000);
BENCHMARK(BM_ConnectionUnfiltered)->Iterations(2000);

// One incoming TCP connection accepted through the filter: a listening address
// object with its connect callback, a connection object to accept on, the offer,
// then both closed. The accept completes at dispatch level, so the query of the
// local end goes through a work item on the delayed work queue.
void BM_IncomingConnectionFiltered(benchmark::State& s) {
    SimStack stack(true);
    if (!stack.started) {
        s.SkipWithError("start failed");
        return;
    }
    flt_rule allow{};
    allow.action = kActionAllow;
    allow.protocol = kProtoTcp;
    allow.direction = kDirIn;
    allow.log = kLogOn;
    std::memset(allow.users, 0xFF, sizeof allow.users);
    stack.state.chains.ClearChain(0);
    stack.state.chains.AppendRule(allow);
    stack.state.chains.ActivateChain(0);
    std::vector<uint8_t> out(65536);
    benchmark::IterationCount accepted = 0;
    {
        sim::SimSocketLayer sockets(stack.io);
        sim::SimProcess app{100, 1000};
        int n = 0;
        for (auto _ : s) {
            sim::SimSocket& a =
                sockets.OpenAddress(app, 6, kern::TransportAddress::Ipv4(0, 0x5000));
            sockets.SetEventHandler(a, kern::TDI_EVENT_CONNECT);
            sim::SimSocket& c = sockets.OpenConnection(app, 6);
            sockets.Associate(c, a);
            a.callbacks.accept_on = &c.object;
            auto offer = stack.transport.OfferConnection(
                a.object, kern::TransportAddress::Ipv4(kRemote, 0x3412));
            accepted += offer.callback_status == STATUS_MORE_PROCESSING_REQUIRED;
            sockets.Close(c);
            sockets.Close(a);
            if (++n % 256 == 0)
                stack.state.queue.DrainEvents(out);
        }
        kern::FlushWorkQueue();
    }
    if (accepted != s.iterations())
        s.SkipWithError("an offer was not accepted");
}
BENCHMARK(BM_IncomingConnectionFiltered)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
