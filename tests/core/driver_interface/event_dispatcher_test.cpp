#include "core/driver_interface/event_dispatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fifo_event.h"
#include "tests/core/driver_interface/session_fixture.h"

namespace cv {
namespace {

using test::Ip;
using Lines = std::vector<std::string>;

// A drained record: the fixed part, then an optional path with its NUL.
std::vector<uint8_t> Record(uint32_t type, uint32_t decision, int32_t pid, const char* src,
                            uint16_t sport, const char* dst, uint16_t dport,
                            const char* path = nullptr, int32_t direction = kDirOut) {
    flt_event ev{};
    ev.type = type;
    ev.decision = decision;
    ev.direction = direction;
    ev.protocol = kProtoTcp;
    ev.pid = pid;
    ev.src = {2, htons(sport), Ip(src), {}};
    ev.dst = {2, htons(dport), Ip(dst), {}};
    ev.name_present = path ? 1 : 0;
    size_t tail = path ? std::strlen(path) + 1 : 0;
    ev.size = static_cast<uint32_t>(sizeof ev + tail);
    std::vector<uint8_t> out(ev.size, 0);
    std::memcpy(out.data(), &ev, sizeof ev);
    if (path)
        std::memcpy(out.data() + sizeof ev, path, tail - 1);
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> records) {
    std::vector<uint8_t> out;
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

class EventDispatcherTest : public ::testing::Test {
  protected:
    EventDispatcherTest()
        : device_(f_.connector.OpenControlDevice()),
          log_(f_.install().path(), f_.session().path(), f_.Options().clock) {}

    EventDispatcher Make(DispatcherObservers* observers = nullptr) {
        EventDispatcher::Config c;
        c.observers = observers;
        c.device = device_;
        c.device_valid = [] { return true; };
        // 20 reads as /usr/bin/curl, 21 exists but cannot be read, others are gone.
        c.process_name = [](int32_t pid) -> std::optional<std::string> {
            if (pid == 20)
                return "/usr/bin/curl";
            if (pid == 21)
                return "System";
            return std::nullopt;
        };
        c.traffic_log = &log_;
        c.route_address = [](uint32_t toward) {
            return toward == Ip("10.0.0.7") ? Ip("192.168.1.5") : 0u;
        };
        return EventDispatcher(std::move(c));
    }

    Lines FileLines() {
        Lines out;
        std::string content = f_.TrafficFile();
        size_t at = 0;
        while (at < content.size()) {
            size_t end = content.find("\r\n", at);
            out.push_back(content.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }

    test::SessionFixture f_;
    std::shared_ptr<ControlDevice> device_;
    TrafficLog log_;
};

TEST_F(EventDispatcherTest, ProcessTextsAndNameAnswers) {
    Make().HandleBatch(Join({
        Record(1, 1, 5, "192.168.1.5", 1042, "10.0.0.7", 80, "/opt/named"),
        Record(1, 2, 20, "192.168.1.5", 1043, "10.0.0.7", 80),
        Record(1, 1, 21, "192.168.1.5", 1044, "10.0.0.7", 80),
        Record(1, 1, 22, "192.168.1.5", 1045, "10.0.0.7", 80),
        Record(0, 5, -1, "192.168.1.5", 1046, "10.0.0.7", 80, nullptr, kDirAny),
        Record(3, 0, 20, "0.0.0.0", 0, "0.0.0.0", 0),
        Record(5, 1, 23, "0.0.0.0", 8080, "0.0.0.0", 0, "/opt/server"),
        Record(0, 3, 23, "1.2.3.4", 1, "5.6.7.8", 2),
        Record(1, 1, 24, "0.0.0.0", 4000, "10.0.0.7", 443, "/opt/src"),
    }));
    EXPECT_EQ(FileLines(),
              (Lines{"14:02:09\tALLOW\tTCP\tOUT\t192.168.1.5:1042\t10.0.0.7:80\t/opt/named",
                     "14:02:09\tDENY\tTCP\tOUT\t192.168.1.5:1043\t10.0.0.7:80\t/usr/bin/curl",
                     "14:02:09\tALLOW\tTCP\tOUT\t192.168.1.5:1044\t10.0.0.7:80\tSystem",
                     "14:02:09\tALLOW\tTCP\tOUT\t192.168.1.5:1045\t10.0.0.7:80\tSystem Process",
                     "14:02:09\tCLOSED\tTCP\t*\t192.168.1.5:1046\t10.0.0.7:80\t",
                     "14:02:09\tALLOW\tTCP\tOUT\t192.168.1.5:4000\t10.0.0.7:443\t/opt/src"}));
    // Looked-up names go to the driver, the name request's included; a path
    // that cannot be found and a record without a process send nothing.
    auto names = f_.connector.CallsWithCode(IOCTL_CMD_SET_PROCESS_NAME);
    Lines sent;
    for (const auto& c : names)
        sent.push_back(test::Describe(c));
    EXPECT_EQ(sent, (Lines{"PROC 20 /usr/bin/curl", "PROC 21 System", "PROC 20 /usr/bin/curl"}));
    EXPECT_EQ(names[0].input.size(), std::strlen("/usr/bin/curl") + 5);
}

// What an observer was told, and on which thread.
class Recorder : public DispatcherObserver {
  public:
    struct Seen {
        std::string process;
        std::string line;
        std::thread::id thread;
    };
    void OnDispatchedEvent(const DispatchedEvent& e) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(e.process), std::string(e.line), std::this_thread::get_id()});
        told.Set();
    }
    std::vector<Seen> Take() {
        std::lock_guard lock(mutex_);
        told.Reset();
        return std::exchange(seen_, {});
    }
    LocalEvent told = *LocalEvent::Create(true, false);

  private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST_F(EventDispatcherTest, ObserversAreToldOfEveryRecordWithItsProcessAndLine) {
    const struct {
        std::vector<uint8_t> record;
        const char* process;
        const char* line;
    } cases[] = {
        {Record(1, 1, 5, "192.168.1.5", 1042, "10.0.0.7", 80, "/opt/named"), "/opt/named",
         "ALLOW\tTCP\tOUT\t192.168.1.5:1042\t10.0.0.7:80\t/opt/named"},
        {Record(1, 2, 20, "192.168.1.5", 1043, "10.0.0.7", 80), "/usr/bin/curl",
         "DENY\tTCP\tOUT\t192.168.1.5:1043\t10.0.0.7:80\t/usr/bin/curl"},
        {Record(1, 5, -1, "192.168.1.5", 1046, "10.0.0.7", 80), "",
         "CLOSED\tTCP\tOUT\t192.168.1.5:1046\t10.0.0.7:80\t"},
        {Record(3, 0, 20, "0.0.0.0", 0, "0.0.0.0", 0), "/usr/bin/curl", ""},
        {Record(5, 1, 21, "0.0.0.0", 8080, "0.0.0.0", 0), "System", ""},
        {Record(0, 3, 22, "1.2.3.4", 1, "5.6.7.8", 2), "System Process", ""},
    };
    DispatcherObservers observers;
    Recorder recorder;
    observers.Add(&recorder);
    observers.Add(&recorder);  // once only
    EventDispatcher dispatcher = Make(&observers);
    for (const auto& c : cases) {
        dispatcher.HandleBatch(c.record);
        auto seen = recorder.Take();
        ASSERT_EQ(seen.size(), 1u) << c.line;
        EXPECT_EQ(seen[0].process, c.process) << c.line;
        EXPECT_EQ(seen[0].line, c.line);
    }
}

TEST(DispatcherObservers, SessionsDeliverOnTheDispatcherThreadUntilRemoved) {
    test::SessionFixture f;
    f.WriteFilters(
        "[_main_]\ndefault=allowall\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
    DriverInterface di(f.connector, f.Options());
    Recorder kept, removed;
    di.AddObserver(&removed);
    di.AddObserver(&kept);
    auto record = Record(1, 1, -1, "192.168.1.5", 1, "10.0.0.7", 2);
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(session == 0 ? di.OpenDriver() : di.Reload());
        f.driver.QueueEvent(record);
        ASSERT_TRUE(WaitOne(kept.told, 30000).signaled()) << session;
        auto seen = kept.Take();
        ASSERT_EQ(seen.size(), 1u) << session;
        EXPECT_NE(seen[0].thread, std::this_thread::get_id()) << "delivered on the dispatcher";
    }
    EXPECT_EQ(removed.Take().size(), 2u);

    di.RemoveObserver(&removed);
    f.driver.QueueEvent(record);
    ASSERT_TRUE(WaitOne(kept.told, 30000).signaled());
    EXPECT_EQ(kept.Take().size(), 1u);
    EXPECT_TRUE(removed.Take().empty()) << "told after its removal";
    EXPECT_TRUE(di.CloseDriver());
}

TEST_F(EventDispatcherTest, FailedNameAnswerIsLoggedAndTheLineStillWritten) {
    f_.connector.SetHandler([](const RecordedCall&) { return std::nullopt; });
    Make().HandleBatch(Record(1, 1, 20, "192.168.1.5", 1, "10.0.0.7", 2));
    EXPECT_EQ(f_.log().Take(),
              (Lines{"Corvane: DriverInterface: Error in setting name to driver process. \n"}));
    EXPECT_EQ(FileLines(),
              (Lines{"14:02:09\tALLOW\tTCP\tOUT\t192.168.1.5:1\t10.0.0.7:2\t/usr/bin/curl"}));
}

TEST_F(EventDispatcherTest, BrokenSizesEndTheWalk) {
    auto good = Record(1, 1, 5, "1.1.1.1", 1, "2.2.2.2", 2, "/a");
    auto zero = Record(1, 1, 5, "1.1.1.1", 3, "2.2.2.2", 4, "/b");
    std::memset(zero.data(), 0, 4);  // a size that would never advance
    auto overlong = Record(1, 1, 5, "1.1.1.1", 5, "2.2.2.2", 6, "/c");
    uint32_t big = 100000;
    std::memcpy(overlong.data(), &big, 4);
    Make().HandleBatch(Join({good, zero, good}));
    Make().HandleBatch(Join({good, overlong}));
    std::vector<uint8_t> short_tail = good;
    short_tail.resize(100);
    Make().HandleBatch(Join({good, short_tail}));
    EXPECT_EQ(FileLines().size(), 3u) << "only the whole records before a broken one";
}

TEST_F(EventDispatcherTest, ThreadDrainsUntilTheExitEvent) {
    auto exit_event = LocalEvent::Create(true, false);
    std::atomic<bool> restarted{false};
    EventDispatcher::Config c;
    std::vector<uint8_t> buffer(kEventsBufferSize);
    c.device = device_;
    c.device_valid = [] { return false; };  // as after the session invalidated it
    auto dispatcher_event = f_.connector.OpenDriverEvent(kDispatcherEventName);
    c.dispatcher_event = dispatcher_event.get();
    c.exit_event = *exit_event;
    c.buffer = &buffer;
    c.process_name = [](int32_t) { return std::nullopt; };
    c.traffic_log = &log_;
    c.route_address = [](uint32_t) { return 0u; };
    c.restart = [&] { restarted = true; };
    // 500 records in one queue: more than one 64 KiB batch.
    for (int i = 0; i < 500; ++i) {
        f_.driver.QueueEvent(Record(1, 1, -1, "1.1.1.1", 1000 + i, "2.2.2.2", 80));
    }
    // Set before the start: the queue is still drained before the wait sees it.
    exit_event->Set();
    std::thread t([&] { EventDispatcher(std::move(c)).Run(); });
    t.join();
    EXPECT_EQ(FileLines().size(), 500u);
    EXPECT_FALSE(restarted) << "an invalidated device is an orderly end";
    EXPECT_TRUE(f_.log().Take().empty());
}

std::vector<uint8_t> LostRecord(uint32_t lost, uint32_t seconds) {
    flt_event ev{};
    ev.size = sizeof ev;
    ev.type = kEventRecordsLost;
    ev.pid = -1;
    ev.lost = lost;
    ev.status = seconds;
    std::vector<uint8_t> out(sizeof ev);
    std::memcpy(out.data(), &ev, sizeof ev);
    return out;
}

TEST_F(EventDispatcherTest, RecordsTheDriverDroppedAreToldOnceTheQueueIsEmpty) {
    auto exit_event = LocalEvent::Create(true, false);
    std::vector<uint8_t> buffer(kEventsBufferSize);
    EventDispatcher::Config c;
    c.device = device_;
    c.device_valid = [] { return false; };
    auto dispatcher_event = f_.connector.OpenDriverEvent(kDispatcherEventName);
    c.dispatcher_event = dispatcher_event.get();
    c.exit_event = *exit_event;
    c.buffer = &buffer;
    c.process_name = [](int32_t) { return std::nullopt; };
    c.traffic_log = &log_;
    c.route_address = [](uint32_t) { return 0u; };
    // Two drains of one overflow: the first dropped 30 s ago (the clock reads 14:02:09).
    f_.driver.QueueEvent(LostRecord(700, 30));
    for (int i = 0; i < 600; ++i)
        f_.driver.QueueEvent(Record(1, 1, -1, "1.1.1.1", 1000 + i, "2.2.2.2", 80));
    f_.driver.QueueEvent(LostRecord(300, 10));
    f_.driver.QueueEvent(Record(1, 1, -1, "1.1.1.1", 999, "2.2.2.2", 80));
    exit_event->Set();
    std::thread t([&] { EventDispatcher(std::move(c)).Run(); });
    t.join();
    const std::string text =
        "1000 traffic records were lost since 14:01:39: the driver's queue "
        "was full.";
    EXPECT_EQ(f_.log().Take(), Lines{"LogEvent: " + text});
    Lines lines = FileLines();
    ASSERT_EQ(lines.size(), 602u);
    EXPECT_EQ(lines.back(), "14:02:09\tLOST\tIP\t*\t0.0.0.0\t0.0.0.0\t" + text);
}

// The driver's event removed under a waiting dispatcher: a lost driver
// while the session holds the device, part of the close once it has
// invalidated it.
TEST_F(EventDispatcherTest, RemovedDriverEventEndsTheWait) {
    const struct {
        bool device_valid;
        Lines messages;
        bool restarted;
    } cases[] = {
        {true,
         {"Corvane: DriverInterface: unexpected event signalled.. \n",
          "Corvane: DriverInterface: unexpected exit of firewall. \n"},
         true},
        {false, {}, false},
    };
    for (const auto& c : cases) {
        test::TempDir events;
        auto created = FifoEvent::Create(events.path(), kDispatcherEventName);
        ASSERT_TRUE(created);
        auto opened = FifoEvent::Open(events.path(), kDispatcherEventName);
        ASSERT_TRUE(opened);
        created->Remove();
        bool restarted = false;
        std::vector<uint8_t> buffer(kEventsBufferSize);
        EventDispatcher::Config config;
        config.device = device_;
        config.device_valid = [&] { return c.device_valid; };
        config.dispatcher_event = &*opened;
        config.exit_event = *LocalEvent::Create(true, false);
        config.buffer = &buffer;
        config.process_name = [](int32_t) { return std::nullopt; };
        config.traffic_log = &log_;
        config.route_address = [](uint32_t) { return 0u; };
        config.restart = [&] { restarted = true; };
        EventDispatcher(std::move(config)).Run();
        EXPECT_EQ(f_.log().Take(), c.messages) << c.device_valid;
        EXPECT_EQ(restarted, c.restarted) << c.device_valid;
    }
}

}  // namespace
}  // namespace cv
