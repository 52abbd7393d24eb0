// The driver started on the seccomp provider's transports, in the test
// process, with a client holding its control device: a dispatcher thread
// names every process that asks (its /proc image path) and keeps the other
// records. Programs run under cv_run against its attach socket.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/sid.h"
#include "driver/daemon/receive_rules.h"
#include "driver/dispatch/control_device.h"
#include "driver/driver_entry.h"
#include "driver/driver_host.h"
#include "driver/kernel/io_manager.h"
#include "driver/seccomp/datagram/datagram_guard.h"
#include "driver/seccomp/seccomp_provider.h"
#include "driver/state/driver_state.h"
#include "tests/driver/device_requests.h"
#include "tests/driver/seccomp/supervised_harness.h"
#include "tests/support/temp_dir.h"

namespace cv::seccomp::test {

// Root becomes the LocalSystem SID; another user becomes authority 22 with subauthorities 1 and
// the uid, so uid 1000 gives 22, {1, 1000}.
inline std::vector<uint8_t> TokenUser(uid_t uid) {
    return MakeTokenUser(uid == 0 ? SidLocalSystem() : Sid::Make(22, {1, uid}));
}

// Swaps the two bytes: 8080 is 0x1F90 and becomes 0x901F. The shift is done in int, and the cast
// drops the bits above 16.
inline uint16_t NetPort(uint16_t p) {
    return static_cast<uint16_t>(p >> 8 | p << 8);
}

// A rule of every port and address; to_port 0 is any port.
inline flt_rule MakeRule(uint32_t action, int32_t protocol, int32_t direction, const char* name,
                         uint16_t to_port = 0, uint32_t log = kLogOn) {
    flt_rule r{};
    r.action = action;
    r.protocol = protocol;
    r.direction = direction;
    r.log = log;
    r.to_port_lo = NetPort(to_port);
    std::memset(r.users, 0xFF, sizeof r.users);
    std::strncpy(r.name, name, sizeof r.name);
    return r;
}

// The object is its own driver host, so the driver's events come back to SetNamedEvent. Two
// threads run beside the test: one drains the driver's queue into records_, the other accepts
// attaching programs. Both start in the constructor body, when the members they use already exist.
class ProviderDriver : public drv::DriverHost {
  public:
    ProviderDriver() {
        state.host = this;
        driver.io = &io;
        driver.extension = &filter_driver;
        start_status = drv::DriverEntry(&driver, "\\Registry\\Machine\\System\\cv_fltdvr");
        // Set before the provider starts and before the attach thread runs, so that no program
        // attaches while the supervisor lacks its guard.
        provider.supervisor().SetDatagramGuard(&datagrams);
        // Each step runs only if the one before it succeeded. The threads below start even when
        // this ends up false, which lets the destructor join them unconditionally.
        started = NT_SUCCESS(start_status) &&
                  drv::DeviceOpen(state, drv::DeviceKind::Control) == STATUS_SUCCESS &&
                  provider.Start(dir.path(), nullptr);
        dispatcher_ = std::thread([this] { Dispatch(); });
        // The daemon's poll loop, for the attach socket.
        attacher_ = std::thread([this] {
            while (!attach_stop_.load()) {
                // The 20 ms timeout bounds how long the destructor waits for this thread to see
                // attach_stop_.
                pollfd p{provider.attach_listener(), POLLIN, 0};
                if (poll(&p, 1, 20) > 0)
                    provider.AcceptAttach();
            }
        });
    }
    // Both threads are joined before the device is closed and the provider stopped, because they
    // use state and provider. Driver cleanup comes last and is skipped if DriverEntry failed.
    ~ProviderDriver() override {
        {
            std::lock_guard g(lock_);
            stopping_ = true;
        }
        cv_.notify_all();
        // Must be joined with lock_ released: Dispatch takes it again before it can see stopping_.
        dispatcher_.join();
        attach_stop_ = true;
        attacher_.join();
        drv::DeviceClose(state, drv::DeviceKind::Control);  // releases held connects
        provider.Stop();
        if (NT_SUCCESS(start_status))
            drv::CleanUpDriver(&driver);
    }

    bool CreateNamedEvent(drv::NamedEvent) override { return true; }
    // Takes lock_, so code in this class must not hold it while calling into the driver where that
    // could raise an event.
    void SetNamedEvent(drv::NamedEvent) override {
        std::lock_guard g(lock_);
        ++wakes_;
        cv_.notify_all();
    }
    void CloseNamedEvent(drv::NamedEvent) override {}
    void InstallPacketHook() override {}
    void RemovePacketHook() override {}

    // Replaces chain 0 by rules.
    void LoadRules(const std::vector<flt_rule>& rules) {
        state.chains.ClearChain(0);
        // Copies each rule, since its chain is overwritten with 0 whatever the caller put there.
        for (flt_rule r : rules) {
            r.chain = 0;
            state.chains.AppendRule(r);
        }
        state.chains.ActivateChain(0);
        // Comes after the activation because the guard's callback reads the rules from state.
        datagrams.RulesChanged();
        datagrams.Settle();
    }

    // Waits for a record that fits; false if none comes soon.
    bool WaitRecord(const std::function<bool(const flt_event&)>& fits, flt_event* out = nullptr) {
        // Searches from the oldest record on every wake, so a record that arrived before the call
        // also counts and the earliest match is returned. The predicate runs with lock_ held and
        // therefore must not call Records().
        std::unique_lock g(lock_);
        return cv_.wait_for(g, std::chrono::seconds(20), [&] {
            for (const auto& e : records_) {
                if (fits(e)) {
                    if (out != nullptr)
                        *out = e;
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<flt_event> Records() {
        std::lock_guard g(lock_);
        return records_;
    }

    std::optional<flt_request> GetRequest() { return drv::testing::GetRequest(state).request; }
    NTSTATUS SetAnswer(uint32_t id, uint32_t answer) {
        return drv::testing::SetAnswer(state, id, answer);
    }
    template <typename T>
    std::vector<T> Enumerate(uint32_t code) {
        // Room for 256 items. The reply's byte count, divided by the item size, tells how many
        // were filled in; an empty result skips the copy.
        std::vector<uint8_t> out(sizeof(T) * 256);
        auto a = drv::DeviceControl(state, drv::DeviceKind::Info, code, {}, out);
        std::vector<T> items(a.information / sizeof(T));
        if (!items.empty())
            std::memcpy(items.data(), out.data(), items.size() * sizeof(T));
        return items;
    }

    // Declaration order matters: provider is built from io, filter_driver from state, and the
    // callback of datagrams reads state. Each comes after what it depends on and is destroyed
    // before it.
    kern::IoManager io;
    SeccompProvider provider{io, TokenUser};
    drv::DriverState state;
    drv::FilterDriver filter_driver{state};
    kern::DriverObject driver;
    cv::test::TempDir dir;
    // The filters of the supervised programs' UDP sockets, from these rules.
    DatagramGuard datagrams{[this](pid_t pid, uid_t uid) {
        return daemon::ReceiveRulesOf(state, pid, TokenUser(uid));
    }};
    NTSTATUS start_status = STATUS_UNSUCCESSFUL;
    bool started = false;

    // cv_run seccomp_probe ARGS... against this driver.
    Supervised RunProbe(const std::vector<std::string>& args) {
        std::vector<std::string> argv{SupervisorHarness::CvRunPath(),
                                      SupervisorHarness::ProbePath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(argv, "CV_DRIVER_DIR=" + dir.path());
    }

  private:
    void Dispatch() {
        std::vector<uint8_t> buf(kEventsBufferSize);
        std::unique_lock g(lock_);
        while (!stopping_) {
            // No predicate is needed: a spurious wake only causes an extra drain, and a missed one
            // is made up for within about 20 ms.
            cv_.wait_for(g, std::chrono::milliseconds(20));
            // Released while draining, so that the host callbacks and the test can take lock_, and
            // because the lock_guard below would deadlock on a mutex this thread already held.
            g.unlock();
            uint32_t n;
            while ((n = state.queue.DrainEvents(buf)) > 0) {
                for (uint32_t off = 0; off < n;) {
                    flt_event e;
                    std::memcpy(&e, buf.data() + off, sizeof e);
                    // Steps by the record's own size, not by sizeof e, so a record may be longer
                    // than the struct copied out of it.
                    off += e.size;
                    if (e.type == kEventNameRequest) {
                        drv::SetProcessName(state, static_cast<uint32_t>(e.pid), ImageOf(e.pid));
                        // The guard works out its rules per process from state, so a newly set
                        // name is announced like a rule change. The request itself is not kept in
                        // records_.
                        datagrams.RulesChanged();
                        continue;
                    }
                    std::lock_guard r(lock_);
                    records_.push_back(e);
                    cv_.notify_all();
                }
            }
            g.lock();
        }
    }
    static std::string ImageOf(int32_t pid) {
        char path[64], target[4096] = {};
        std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
        // readlink adds no terminator, so the returned length delimits the path. A link that
        // cannot be read, as when the process has gone, yields "System".
        ssize_t n = readlink(path, target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : "System";
    }

    // Guards stopping_, wakes_ and records_. attach_stop_ is atomic instead, because the attach
    // loop reads it without this lock.
    std::mutex lock_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int wakes_ = 0;
    std::vector<flt_event> records_;
    std::thread dispatcher_;
    std::atomic<bool> attach_stop_{false};
    std::thread attacher_;
};

}  // namespace cv::seccomp::test
