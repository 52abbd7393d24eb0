// Several threads matching and queueing while others reload the chains,
// name processes, drain the queue and answer held requests. Run under
// ThreadSanitizer to prove the locking; the checks prove nothing is lost or torn.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sid.h"
#include "driver/rules/rule_match.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

constexpr int kMatchers = 3;
constexpr int kRecordsPerMatcher = 4000;
constexpr int kReloads = 150;

// Rebuilds all four chains while the matchers run. Rules and process names are set first and the
// chains activated last. The port shifts with the round, from 1000 to at most 1000 + 3 + 2 = 1005,
// which stays within the ports the matchers use.
void Reload(Core& core, int round) {
    // Entry 0 is left empty, so the two SIDs take places 1 and 2. The third matcher uses 1002,
    // which is not in the list.
    const auto users =
        EncodeUserList({{}, Sid::Make(22, {1, 1000}).bytes(), Sid::Make(22, {1, 1001}).bytes()});
    core.Control(IOCTL_CMD_SET_USERS, users, 0);
    for (uint32_t chain = 0; chain < 4; ++chain) {
        core.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(chain), 0);
        if (chain > 0)
            core.Control(IOCTL_CMD_SET_CHAIN_NAME,
                         IndexAndText(chain, "/bin/p" + std::to_string(chain)), 0);
        for (int i = 0; i < 5; ++i) {
            flt_rule r = Rule(i % 2 ? kActionAllow : kActionDeny, i == 4 ? -1 : kProtoUdp, kDirAny,
                              ("r" + std::to_string(i)).c_str());
            r.to_port_lo = Port(uint16_t(1000 + i + round % 3));
            if (i == 4)
                r.to_port_lo = 0;
            core.Append(r, chain);
        }
    }
    // These are the pids the matchers put in their records. Pids 4 and 8 become /bin/p0, a name
    // that no chain is given.
    for (uint32_t pid = 1; pid <= 8; ++pid)
        core.Control(IOCTL_CMD_SET_PROCESS_NAME,
                     IndexAndText(pid, "/bin/p" + std::to_string(pid % 4)), 0);
    for (uint32_t chain = 0; chain < 4; ++chain)
        core.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(chain), 0);
}

// The completion callback gets only the base pointer, so the flag lives in the derived type.
// Finish may cast down because this test puts nothing but Held entries on the list.
struct Held : HeldRequest {
    flt_event event;
    std::atomic<bool> done{false};
};

void Finish(DriverState&, HeldRequest* entry, uint32_t) {
    static_cast<Held*>(entry)->done.store(true);
}

TEST(DriverStress, MatchQueueReloadDrainAndAnswerConcurrently) {
    Core core;
    core.state.control.complete_held = Finish;
    ASSERT_EQ(DeviceOpen(core.state, DeviceKind::Control), STATUS_SUCCESS);
    // Taken after the device is opened, so whatever opening allocates is not mistaken for a leak.
    const size_t baseline = kern::PoolBlockCount();

    std::atomic<int> matchers_left{kMatchers};
    std::atomic<uint64_t> queued{0};
    std::vector<std::thread> threads;
    for (int m = 0; m < kMatchers; ++m) {
        threads.emplace_back([&, m] {
            const auto blob = MakeTokenUser(Sid::Make(22, {1, uint32_t(1000 + m)}));
            for (int i = 0; i < kRecordsPerMatcher; ++i) {
                kern::ScopedIrql dispatch(kern::Irql::Dispatch);
                flt_event e =
                    Record(kEventConnect, i % 2, i % 3 ? 6 : 17, Endpoint(Ip(10, 0, 0, 1), 4000),
                           Endpoint(Ip(10, 0, 0, 2), uint16_t(1000 + i % 6)), 1 + i % 8);
                // The matched rule is copied out, so its name can be read after the call even if
                // the reloading thread clears the chain meanwhile.
                flt_rule copy;
                MatchRules(core.state.rules(), e, blob, &copy);
                std::memcpy(e.rule_name, copy.name, sizeof e.rule_name);
                kern::PoolBuffer token = kern::PoolBuffer::Copy(blob);
                e.sid_len = uint32_t(blob.size());
                if (core.state.queue.QueueEvent(e, &token))
                    ++queued;
            }
            --matchers_left;
        });
    }
    threads.emplace_back([&] {
        for (int r = 0; r < kReloads; ++r)
            Reload(core, r);
    });
    // Exits run 25 pids away from creations: the first round creates 100 and ends 125, which does
    // not exist yet. Unknown exits are therefore covered too.
    threads.emplace_back([&] {
        for (int r = 0; r < 2000; ++r) {
            core.state.processes.ProcessCreated(100 + r % 50);
            core.state.processes.ProcessExited(100 + (r + 25) % 50);
        }
    });
    threads.emplace_back([&] {
        // The list links point into this thread's stack, so every request must be answered before
        // the thread ends.
        Held held[64];
        for (Held& h : held) {
            h.event = Record(1, 1, 6, Endpoint(1, 1), Endpoint(2, 2), 3);
            h.record = &h.event;
            // One hold of the lock covers both taking the id and linking the entry.
            kern::SpinLockGuard g(core.state.control.held_lock);
            h.id = core.state.control.NextIdLocked();
            kern::InsertTailList(&core.state.control.held, &h.link);
        }
        for (Held& h : held) {
            std::vector<uint8_t> out;
            core.Control(IOCTL_CMD_GET_REQUEST, {}, 395, &out);
            flt_answer a{h.id, 1};
            core.Control(IOCTL_CMD_SET_ANSWER, Bytes(a), 0);
            // Checked right after the call, so the answer must complete the request before Control
            // returns.
            EXPECT_TRUE(h.done.load());
        }
    });

    // This thread drains and checks every record.
    const std::set<std::string> names = {"startup", "default", "r0", "r1", "r2", "r3", "r4"};
    // Losses are counted twice: lost adds up the counts carried by ordinary records, reported
    // those of the separate lost-records events. The two must agree at the end.
    uint64_t drained = 0, lost = 0, reported = 0;
    auto drain = [&] {
        std::vector<uint8_t> out;
        core.Control(IOCTL_CMD_GET_EVENTS, {}, 65536, &out);
        for (size_t pos = 0; pos < out.size();) {
            flt_event e;
            std::memcpy(&e, out.data() + pos, sizeof e);
            EXPECT_GE(+e.size, 135u);
            if (e.type == kEventRecordsLost) {
                reported += e.lost;
                pos += e.size;
                continue;
            }
            EXPECT_NE(+e.sid_present, 0u);
            EXPECT_TRUE(e.decision <= kDecisionDenied);
            // The length is capped at 32 because a name may fill its field without a terminator. A
            // name torn by a reload would not be in the set.
            EXPECT_TRUE(names.count(std::string(e.rule_name, strnlen(e.rule_name, 32))));
            lost += e.lost;
            ++drained;
            pos += e.size;
        }
        return out.size();
    };
    while (matchers_left.load() > 0)
        drain();
    for (auto& t : threads)
        t.join();
    // Records may have been queued after the last pass above, so the queue is emptied again once
    // no thread can add more.
    while (drain() > 0) {
    }
    // Each record that QueueEvent accepted must have been either read here or counted as lost.
    EXPECT_EQ(drained + lost, queued.load());
    EXPECT_EQ(reported, lost) << "the driver counts every record it dropped";
    EXPECT_EQ(core.state.queue.size(), 0u);
    DeviceClose(core.state, DeviceKind::Control);
    core.state.processes.Clear();
    core.state.users.Clear();
    core.state.chains.ClearAll();
    EXPECT_EQ(kern::PoolBlockCount(), baseline - 1);  // the start-up rule was in the baseline
}

}  // namespace
}  // namespace cv::drv
