// A driver state with its queue and the four socket tables, on a manual
// clock, and helpers that make objects as the interception would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/flt_records.h"
#include "driver/kernel/caller_identity.h"
#include "driver/kernel/clock.h"
#include "driver/kernel/transport_address.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/context_table.h"
#include "driver/tables/listen_table.h"
#include "driver/tables/object_table.h"
#include "driver/tables/socket_tables.h"

namespace cv::drv::test {

constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}
constexpr uint16_t Port(uint16_t p) {
    return static_cast<uint16_t>(p >> 8 | p << 8);
}

inline kern::TransportAddress Addr(uint32_t ip, uint16_t port_host) {
    return kern::TransportAddress::Ipv4(ip, Port(port_host));
}

inline constexpr uint64_t kSecond = 10'000'000;  // 100 ns units

// A token-user blob that tells owners apart.
inline std::vector<uint8_t> Token(uint8_t tag) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 5, tag, 0, 0, 0};
}

class SocketTablesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(state_.InitializeCore(), STATUS_SUCCESS);
        ASSERT_EQ(CreateObjectTables(state_), STATUS_SUCCESS);
        ASSERT_EQ(CreateConnectionTables(state_), STATUS_SUCCESS);
    }
    void TearDown() override {
        DestroySocketTables(state_);
        state_.ReleaseCore();
    }

    ObjectTable& objects() { return *state_.tables.objects; }
    ListenTable& listens() { return *state_.tables.listens; }
    ConnectionTable& connections() { return *state_.tables.connections; }
    ContextTable& contexts() { return *state_.tables.contexts; }

    // Registers an object as created by pid with token Token(pid).
    NTSTATUS Register(uintptr_t key, uint32_t kind, uint32_t protocol, uint32_t pid = 7) {
        kern::ScopedCallerIdentity id({pid, pid, Token(static_cast<uint8_t>(pid))});
        return objects().RegisterObject(nullptr, key, kind, protocol, nullptr);
    }

    // A TCP connection object with both ends and a connection entry in `state`.
    NTSTATUS Connection(uintptr_t key, const kern::TransportAddress& local,
                        const kern::TransportAddress& remote, uint32_t tcp_state,
                        bool count = false) {
        if (NTSTATUS s = Register(key, kObjectConnection, kProtoTcp); s != STATUS_SUCCESS)
            return s;
        LockedObject r = objects().FindObject(key);
        r->local = local;
        r->remote = remote;
        r->count = count;
        return objects().AddConnection(*r, tcp_state);
    }

    // Every record drained from the queue (fixed parts only), oldest first.
    std::vector<flt_event> Drain() {
        std::vector<flt_event> out;
        std::vector<uint8_t> buf(65536);
        while (uint32_t n = state_.queue.DrainEvents(buf)) {
            for (uint32_t at = 0; at < n;) {
                flt_event e;
                std::memcpy(&e, buf.data() + at, sizeof e);
                out.push_back(e);
                at += e.size;
            }
        }
        return out;
    }

    kern::ManualClock clock_;
    kern::ScopedClock scoped_clock_{clock_};
    DriverState state_;
};

}  // namespace cv::drv::test
