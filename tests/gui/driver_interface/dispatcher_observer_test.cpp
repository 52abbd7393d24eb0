/*
 * Feeds hand-built flt_event records into the event path and checks what a registered observer is
 * told about each one. Record packs the bytes; Recorder copies every notification under a mutex
 * and raises an event that Take lowers again. The first test calls HandleBatch directly, so a
 * result can be read as soon as it returns. The second goes through a DriverInterface session,
 * where delivery happens on another thread and the test has to wait for the event before taking
 * the list.
 */
#include "gui/driver_interface/dispatcher_observer.h"

#include <gtest/gtest.h>

#include <thread>

#include "gui/driver_interface/event_dispatcher.h"
#include "tests/gui/driver_interface/session_fixture.h"

namespace cv {
namespace {

using test::Ip;

std::vector<uint8_t> Record(uint32_t type, uint32_t decision, int32_t pid,
                            const char* path = nullptr) {
    flt_event ev{};
    ev.type = type;
    ev.decision = decision;
    ev.direction = kDirOut;
    ev.protocol = kProtoTcp;
    ev.pid = pid;
    ev.src = {2, htons(40000), Ip("192.168.1.5"), {}};
    ev.dst = {2, htons(80), Ip("10.0.0.7"), {}};
    ev.name_present = path ? 1 : 0;
    size_t tail = path ? std::strlen(path) + 1 : 0;
    ev.size = static_cast<uint32_t>(sizeof ev + tail);
    // The buffer starts zeroed and is one byte longer than the text, so copying tail - 1 bytes
    // leaves the closing NUL in place. For /usr/bin/curl tail is 14, 13 bytes are copied and the
    // last stays 0.
    std::vector<uint8_t> out(ev.size, 0);
    std::memcpy(out.data(), &ev, sizeof ev);
    if (path)
        std::memcpy(out.data() + sizeof ev, path, tail - 1);
    return out;
}

// What an observer was told, and on which thread.
class Recorder : public DispatcherObserver {
  public:
    struct Seen {
        uint32_t type;
        int32_t pid;
        std::string process;
        std::string line;
        std::thread::id thread;
    };
    void OnDispatchedEvent(const DispatchedEvent& e) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({e.record.type, e.record.pid, std::string(e.process),
                         std::string(e.line), std::this_thread::get_id()});
        told.Set();
    }
    std::vector<Seen> Take() {
        std::lock_guard lock(mutex_);
        // Lowered under the same lock that empties the list, so a delivery lands either before
        // both steps or after both. Outside the lock, a fresh signal could be wiped while its
        // entry stayed behind, and the next wait would time out.
        told.Reset();
        return std::exchange(seen_, {});
    }
    LocalEvent told = *LocalEvent::Create(true, false);

  private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST(DispatcherObserver, ToldOfEveryRecordWithItsProcessAndLine) {
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        const char* process;
        const char* line;
    } cases[] = {
        {"allowed connect", Record(1, 1, 20, "/usr/bin/curl"), "/usr/bin/curl",
         "ALLOW\tTCP\tOUT\t192.168.1.5:40000\t10.0.0.7:80\t/usr/bin/curl"},
        {"denied connect named by lookup", Record(1, 2, 20), "/usr/bin/curl",
         "DENY\tTCP\tOUT\t192.168.1.5:40000\t10.0.0.7:80\t/usr/bin/curl"},
        {"name request", Record(3, 0, 20), "/usr/bin/curl", ""},
        {"listen started", Record(5, 1, 21), "System", ""},
        {"no process", Record(1, 5, -1), "",
         "CLOSED\tTCP\tOUT\t192.168.1.5:40000\t10.0.0.7:80\t"},
        {"unknown process", Record(1, 1, 99), "System Process",
         "ALLOW\tTCP\tOUT\t192.168.1.5:40000\t10.0.0.7:80\tSystem Process"},
    };
    test::SessionFixture f;
    TrafficLog log(f.install().path(), f.session().path(), f.Options().clock);
    DispatcherObservers observers;
    Recorder recorder;
    observers.Add(&recorder);
    observers.Add(&recorder);  // once only
    EventDispatcher::Config c;
    c.device = f.connector.OpenControlDevice();
    c.device_valid = [] { return true; };
    c.process_name = [](int32_t pid) -> std::optional<std::string> {
        if (pid == 20)
            return "/usr/bin/curl";
        if (pid == 21)
            return "System";
        return std::nullopt;
    };
    c.traffic_log = &log;
    c.route_address = [](uint32_t) { return 0u; };
    c.observers = &observers;
    EventDispatcher dispatcher(std::move(c));
    for (const auto& k : cases) {
        dispatcher.HandleBatch(k.record);
        auto seen = recorder.Take();
        // Exactly one entry also shows that adding the same observer twice does not deliver twice.
        ASSERT_EQ(seen.size(), 1u) << k.name;
        EXPECT_EQ(seen[0].process, k.process) << k.name;
        EXPECT_EQ(seen[0].line, k.line) << k.name;
    }
}

TEST(DispatcherObserver, SessionsDeliverOnTheDispatcherThreadUntilRemoved) {
    test::SessionFixture f;
    f.WriteFilters("[_main_]\ndefault=allowall\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
    DriverInterface di(f.connector, f.Options());
    Recorder kept, removed;
    di.AddObserver(&removed);
    di.AddObserver(&kept);
    // The observers are added once, before the first open; the second round reloads, so it fails
    // if a reload drops them.
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(session == 0 ? di.OpenDriver() : di.Reload());
        f.driver.QueueEvent(Record(1, 1, -1));
        ASSERT_TRUE(WaitOne(kept.told, 30000).signaled()) << session;
        auto seen = kept.Take();
        ASSERT_EQ(seen.size(), 1u) << session;
        EXPECT_NE(seen[0].thread, std::this_thread::get_id()) << "delivered off the caller's thread";
    }
    // This list was never taken inside the loop, so it holds one entry from each of the two
    // sessions.
    EXPECT_EQ(removed.Take().size(), 2u);

    di.RemoveObserver(&removed);
    f.driver.QueueEvent(Record(1, 2, -1));
    ASSERT_TRUE(WaitOne(kept.told, 30000).signaled());
    EXPECT_EQ(kept.Take().size(), 1u);
    EXPECT_TRUE(removed.Take().empty()) << "told after its removal";
    EXPECT_TRUE(di.CloseDriver());
}

}  // namespace
}  // namespace cv
