// The driver started on the simulated transports, with a recording host and
// the simulated socket layer above it; helpers to load rules, name processes,
// drain the queue and talk to the control device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"
#include "driver/driver_entry.h"
#include "driver/kernel/io_manager.h"
#include "driver/kernel/pool.h"
#include "driver/sim/sim_socket_layer.h"
#include "driver/sim/sim_transport.h"
#include "driver/state/driver_state.h"
#include "driver/tables/object_table.h"
#include "tests/driver/device_requests.h"

namespace cv::drv::testing {

using kern::TransportAddress;
using sim::SimCallPtr;
using sim::SimProcess;
using sim::SimSocket;

// Puts the first octet in the lowest byte, which on a little-endian machine is network order in
// memory: Ip(10, 0, 0, 2) is 0x0200000A.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}
constexpr uint16_t Port(uint16_t p) {
    // Swaps the two bytes, and the cast drops what the shift pushed above 16 bits: 0x1234 gives
    // 0x123412, cut to 0x3412.
    return static_cast<uint16_t>(p >> 8 | p << 8);
}

inline constexpr uint32_t kHostAddr = Ip(10, 0, 0, 2);
inline constexpr uint32_t kRemoteAddr = Ip(10, 0, 0, 9);

// Takes the port in host order and swaps it here, so callers must not pass it through Port
// themselves.
inline TransportAddress Addr(uint32_t addr, uint16_t port) {
    return TransportAddress::Ipv4(addr, Port(port));
}

class RecordingHost : public DriverHost {
  public:
    bool CreateNamedEvent(NamedEvent) override { return true; }
    void SetNamedEvent(NamedEvent e) override { ++sets[static_cast<int>(e)]; }
    void CloseNamedEvent(NamedEvent) override {}
    void InstallPacketHook() override { ++hook_installs; }
    void RemovePacketHook() override { ++hook_removals; }

    // Indexed by the value of NamedEvent, which leaves room for the values 0 and 1.
    std::atomic<int> sets[2] = {0, 0};
    int hook_installs = 0;
    int hook_removals = 0;
};

inline flt_rule Rule(uint32_t action, int32_t protocol, int32_t direction, uint32_t log,
                     const char* name) {
    // Fields not set below stay zero; the chain number is filled in later by LoadChain.
    flt_rule r{};
    r.action = action;
    r.protocol = protocol;
    r.direction = direction;
    r.log = log;
    std::memset(r.users, 0xFF, sizeof r.users);
    std::strncpy(r.name, name, sizeof r.name);
    return r;
}

struct Drained {
    flt_event event;
    std::string name;
};

// Owns the whole stack and ties its lifetime to the test: the constructor wires host, io and
// extension before DriverEntry runs, and the destructor ends pending requests before the driver is
// cleaned up.
class SimDriver {
  public:
    // With start false a test can change the host, state or transport first and then call Start
    // itself.
    explicit SimDriver(bool start = true) {
        state.host = &host;
        driver.io = &io;
        driver.extension = &filter_driver;
        if (start)
            Start();
    }
    NTSTATUS Start() {
        start_status = DriverEntry(&driver, "\\Registry\\Machine\\System\\cv_fltdvr");
        return start_status;
    }
    ~SimDriver() {
        if (!NT_SUCCESS(start_status))
            return;
        // Whatever is still pending ends before the driver goes.
        transport.ResetPlans();
        // p is a copy, so completing requests does not disturb the inner loop. The list is fetched
        // again after each round because a completion may lead to new pending requests.
        for (auto p = transport.pending(); !p.empty(); p = transport.pending())
            for (kern::Request* r : p)
                transport.CompletePending(r, STATUS_CANCELLED);
        CloseClient();
        CleanUpDriver(&driver);
    }

    // The client opens the control device (name requests are queued from now on).
    void OpenClient() { ASSERT_EQ(DeviceOpen(state, DeviceKind::Control), STATUS_SUCCESS); }
    void CloseClient() { DeviceClose(state, DeviceKind::Control); }

    void Name(uint32_t pid, const std::string& path) {
        ASSERT_EQ(SetProcessName(state, pid, path), STATUS_SUCCESS);
    }

    // Replaces chain `chain` by the rules, names it, activates it.
    void LoadChain(uint32_t chain, const std::vector<flt_rule>& rules, const char* name = "") {
        // A failed ASSERT in this helper ends only the helper; the calling test goes on with a
        // chain that is not activated.
        ASSERT_EQ(state.chains.ClearChain(chain), STATUS_SUCCESS);
        // Each rule is taken by value, so setting its chain leaves the caller's vector as it was.
        for (flt_rule r : rules) {
            r.chain = chain;
            ASSERT_EQ(state.chains.AppendRule(r), STATUS_SUCCESS);
        }
        // An empty name means that SetChainName is not called at all.
        if (*name) {
            ASSERT_EQ(state.chains.SetChainName(chain, name), STATUS_SUCCESS);
        }
        ASSERT_EQ(state.chains.ActivateChain(chain), STATUS_SUCCESS);
    }

    std::vector<Drained> Drain() {
        std::vector<uint8_t> buf(kEventsBufferSize);
        std::vector<Drained> out;
        for (;;) {
            // One call may not empty the queue, so draining goes on until it returns 0 bytes.
            uint32_t n = state.queue.DrainEvents(buf);
            if (n == 0)
                return out;
            for (uint32_t off = 0; off < n;) {
                Drained d;
                // Copied out because a record may start at an offset in the byte buffer that does
                // not suit flt_event's alignment.
                std::memcpy(&d.event, buf.data() + off, sizeof d.event);
                if (d.event.name_present)
                    d.name = reinterpret_cast<const char*>(buf.data() + off + sizeof(flt_event));
                out.push_back(d);
                // size covers the whole record including any name behind the fixed part, so it
                // leads to the next one; sizeof(flt_event) would land inside the name.
                off += d.event.size;
            }
        }
    }
    // Drained records of one type.
    std::vector<flt_event> DrainType(uint32_t type) {
        std::vector<flt_event> out;
        // Empties the queue completely: records of other types are dropped and cannot be drained
        // later.
        for (const Drained& d : Drain())
            if (d.event.type == type)
                out.push_back(d.event);
        return out;
    }

    // The request, or nothing; the call itself succeeds.
    std::optional<flt_request> GetRequest() {
        // The qualifier is needed because this member hides the free function of the same name.
        RequestReply reply = testing::GetRequest(state);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        return reply.request;
    }
    NTSTATUS SetAnswer(uint32_t id, uint32_t answer) {
        return testing::SetAnswer(state, id, answer);
    }

    uint32_t StateOf(const SimSocket& s) {
        return state.tables.objects->GetStateOf(s.object.key());
    }

    // An address object and a connection object associated with it.
    struct TcpSocket {
        SimSocket* address;
        SimSocket* connection;
    };
    // local_port is in host order. The checks are EXPECTs because ASSERT cannot be used in a
    // function that returns a value, so a failed step still returns both sockets.
    TcpSocket OpenTcp(const SimProcess& p, uint16_t local_port = 0) {
        SimSocket& a = sockets.OpenAddress(p, 6, Addr(0, local_port));
        SimSocket& c = sockets.OpenConnection(p, 6);
        EXPECT_EQ(a.open_status, STATUS_SUCCESS);
        EXPECT_EQ(c.open_status, STATUS_SUCCESS);
        EXPECT_EQ(sockets.Associate(c, a)->status(), STATUS_SUCCESS);
        return {&a, &c};
    }

    // Order matters: io comes before transport and sockets, and state before filter_driver,
    // because the later ones are constructed from them. Destruction runs in reverse.
    kern::IoManager io;
    sim::SimTransport transport{io, kHostAddr};
    RecordingHost host;
    DriverState state;
    FilterDriver filter_driver{state};
    kern::DriverObject driver;
    NTSTATUS start_status = STATUS_PENDING;
    sim::SimSocketLayer sockets{io};
};

}  // namespace cv::drv::testing
