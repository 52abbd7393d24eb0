// Traffic lines per second at the event pipeline's load (64 KiB batches of
// records through the dispatcher, as BM_DispatcherLines in session_bench),
// written to the daily file alone, and to the file and the journal. The
// journal is a socket of the bench's own, in a mount namespace of its own
// (root), read by a thread that counts what arrives: "lost" is what was
// sent and never arrived.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "core/driver_interface/event_dispatcher.h"
#include "core/driver_interface/traffic_log.h"
#include "platform/lock_file.h"
#include "tests/support/recording_device.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cv;

std::atomic<uint64_t> received{0};
bool journal_ready = false;

// The journal socket and its reader, before any other thread starts.
void StartJournal() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return;
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 8 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return;
    journal_ready = true;
    std::thread([s] {
        char buf[65536];
        while (::recv(s, buf, sizeof buf, 0) > 0)
            ++received;
    }).detach();
}

std::vector<uint8_t> Record(int i) {
    static const char kPath[] = "/usr/lib/firefox-esr/firefox-esr";
    flt_event ev{};
    ev.type = kEventConnect;
    ev.decision = kDecisionAllowed;
    ev.direction = kDirOut;
    ev.protocol = kProtoTcp;
    ev.pid = 1000 + i;
    ev.src = {2, htons(static_cast<uint16_t>(30000 + i % 30000)), inet_addr("192.168.1.5"), {}};
    ev.dst = {2, htons(443), inet_addr("93.184.216.34"), {}};
    ev.name_present = 1;
    ev.size = static_cast<uint32_t>(sizeof ev + sizeof kPath);
    std::vector<uint8_t> out(ev.size);
    std::memcpy(out.data(), &ev, sizeof ev);
    std::memcpy(out.data() + sizeof ev, kPath, sizeof kPath);
    return out;
}

void Lines(benchmark::State& state, bool journal) {
    if (journal && !journal_ready) {
        state.SkipWithError("needs root: the journal socket is in a mount namespace of its own");
        return;
    }
    test::TempDir install, session;
    ::mkdir(install.File("log").c_str(), 0755);
    install.Write("corvane.conf",
                  journal ? "[logging]\nsystem_log=on\n" : "[logging]\nsystem_log=off\n");
    LockFile::Create(kTrafficLockName, session.path());
    TrafficLog log(install.path(), session.path());
    RecordingConnector connector;
    EventDispatcher::Config c;
    c.device = connector.OpenControlDevice();
    c.device_valid = [] { return true; };
    c.process_name = [](int32_t) { return std::nullopt; };
    c.traffic_log = &log;
    c.route_address = [](uint32_t) { return 0u; };
    EventDispatcher dispatcher(std::move(c));
    std::vector<uint8_t> batch;
    for (int i = 0; batch.size() + 200 < kEventsBufferSize; ++i) {
        auto r = Record(i);
        batch.insert(batch.end(), r.begin(), r.end());
    }
    size_t records = batch.size() / Record(0).size();
    uint64_t before = received;
    for (auto _ : state)
        dispatcher.HandleBatch(batch);
    const uint64_t sent = static_cast<uint64_t>(state.iterations()) * records;
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    if (journal) {
        // What is on its way arrives within a second or never.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (received - before < sent && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        state.counters["lost"] = static_cast<double>(sent - (received - before));
    }
}

void BM_TrafficLinesFileOnly(benchmark::State& state) {
    Lines(state, false);
}
void BM_TrafficLinesFileAndJournal(benchmark::State& state) {
    Lines(state, true);
}
BENCHMARK(BM_TrafficLinesFileOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrafficLinesFileAndJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    StartJournal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
