// The event pipeline: driver event records to lines of the daily traffic file.
//
// BM_DispatcherLines: records handed to the dispatcher in 64 KiB batches, each
// written as one line under the traffic lock (the session's own cost).
// BM_SupervisedConnections: the whole system. Supervised client processes
// open and close TCP connections on loopback as fast as they can, through
// the real daemon and a real session, against a server with an accepting
// thread per client (never the bottleneck), after the same clients ran bare
// against it with the same counts; the counters give connections and lines
// per second, the connections whose line is missing, and the supervised
// time over the bare one (ratio).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "core/driver_interface/event_dispatcher.h"
#include "core/driver_interface/traffic_log.h"
#include "platform/lock_file.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/recording_device.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cv;

// Lays a record out as the fixed flt_event, then the path with its ending NUL (sizeof kPath counts
// it), with ev.size covering both. The path does not depend on i, so all records are equally long,
// which the counting walk in BM_DispatcherLines relies on.
std::vector<uint8_t> Record(int i) {
    static const char kPath[] = "/usr/lib/firefox-esr/firefox-esr";
    flt_event ev{};
    ev.type = kEventConnect;
    ev.decision = kDecisionAllowed;
    ev.direction = kDirOut;
    ev.protocol = kProtoTcp;
    ev.pid = 1000 + i;
    // The modulo keeps the port within 30000 to 59999, so it fits 16 bits: i = 30005 gives port
    // 30005, the same as i = 5.
    ev.src = {2, htons(static_cast<uint16_t>(30000 + i % 30000)), inet_addr("192.168.1.5"), {}};
    ev.dst = {2, htons(443), inet_addr("93.184.216.34"), {}};
    ev.name_present = 1;
    ev.size = static_cast<uint32_t>(sizeof ev + sizeof kPath);
    std::vector<uint8_t> out(ev.size);
    std::memcpy(out.data(), &ev, sizeof ev);
    std::memcpy(out.data() + sizeof ev, kPath, sizeof kPath);
    return out;
}

void BM_DispatcherLines(benchmark::State& state) {
    test::TempDir install, session;
    ::mkdir(install.File("log").c_str(), 0755);
    // No session program is started here, so the benchmark makes the log folder and the traffic
    // lock itself before the TrafficLog is built on the two folders.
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
    // A record is added only while more than 200 bytes are free, so the batch stays within the
    // buffer size as long as a record takes no more than 200.
    for (int i = 0; batch.size() + 200 < kEventsBufferSize; ++i) {
        auto r = Record(i);
        batch.insert(batch.end(), r.begin(), r.end());
    }
    size_t records = 0;
    // Steps by the length of Record(0) instead of reading each ev.size. The total is taken as the
    // number of lines one HandleBatch call writes.
    for (size_t at = 0; at < batch.size(); at += Record(0).size())
        ++records;
    for (auto _ : state)
        dispatcher.HandleBatch(batch);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatcherLines)->Unit(benchmark::kMillisecond);

// Counts hits of the needle, not line ends, so the result is a number of lines only if the needle
// occurs once per line.
size_t CountLines(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Listeners on one port of 127.0.0.1 (SO_REUSEPORT), each with a thread
// accepting and closing: the kernel spreads the connections over their
// queues, so the server keeps up with the clients.
class AcceptingServer {
  public:
    explicit AcceptingServer(int threads) {
        sockaddr_in a = test::SocketAddress(0);
        for (int i = 0; i < threads; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;
            socklen_t len = sizeof a;
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(fd, 4096) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            fds_.push_back(fd);
            threads_.emplace_back([fd] {
                for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                    ::close(c);
            });
        }
        port_ = ntohs(a.sin_port);
    }
    ~AcceptingServer() {
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : threads_)
            t.join();
        for (int fd : fds_)
            ::close(fd);
    }
    std::string port_text() const { return std::to_string(port_); }

  private:
    std::vector<int> fds_;
    uint16_t port_ = 0;
    std::vector<std::thread> threads_;
};

// Seconds until every client ended; failed counts those that did not end well.
double RunClients(const std::vector<std::string>& argv_head, const std::vector<std::string>& args,
                  int clients, const std::vector<std::string>& env, int* failed) {
    auto start = std::chrono::steady_clock::now();
    std::vector<test::ChildProcess> running;
    std::vector<std::string> argv = argv_head;
    argv.insert(argv.end(), args.begin(), args.end());
    for (int i = 0; i < clients; ++i)
        running.push_back(test::ChildProcess::Spawn(argv, env));
    for (auto& c : running)
        *failed += c.Wait() != 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SupervisedConnections(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int per_client = static_cast<int>(state.range(1));
    if (::geteuid() == 0 && !test::EnterPrivateNetwork()) {
        state.SkipWithError("as root this needs a network namespace of its own");
        return;
    }
    for (auto _ : state) {
        // The client has a chain of its own: allowed and logged, never held.
        test::Firewall fw("");
        AcceptingServer server(clients);
        std::string client = fw.Program("bench_client");
        fw.WriteFilters("[_main_]\ndefault=allowall\n" + client +
                        "=allowall\n\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
        if (!fw.StartDaemon() || !fw.StartSession()) {
            state.SkipWithError("the daemon or the session did not start");
            return;
        }
        const std::vector<std::string> args{server.port_text(), std::to_string(per_client)};
        int failed = 0;
        double bare_s = RunClients({client}, args, clients, fw.env(), &failed);
        auto start = std::chrono::steady_clock::now();
        double connect_s =
            RunClients({fw.Dir("inst") + "/cv_run", client}, args, clients, fw.env(), &failed);

        const size_t expected = static_cast<size_t>(clients) * static_cast<size_t>(per_client);
        const std::string allow = "\tALLOW\tTCP\tOUT\t";
        size_t lines = 0;
        auto last_change = std::chrono::steady_clock::now();
        // Lines keep coming after the clients end; stop once none came for 2 s.
        while (lines < expected &&
               std::chrono::steady_clock::now() - last_change < std::chrono::seconds(2)) {
            size_t now = CountLines(fw.Traffic(), allow);
            if (now != lines) {
                lines = now;
                last_change = std::chrono::steady_clock::now();
            }
            ::usleep(20000);
        }
        double lines_s = std::chrono::duration<double>(last_change - start).count();
        state.SetIterationTime(connect_s);
        state.counters["connections"] = static_cast<double>(expected);
        state.counters["failed_clients"] = failed;
        state.counters["conn_per_s"] = static_cast<double>(expected) / connect_s;
        state.counters["bare_conn_per_s"] = static_cast<double>(expected) / bare_s;
        state.counters["baseline_us"] = bare_s * 1e6 / static_cast<double>(expected);
        state.counters["value_us"] = connect_s * 1e6 / static_cast<double>(expected);
        state.counters["ratio"] = connect_s / bare_s;
        state.SetLabel(std::to_string(clients) + " supervised clients connecting, lines written; " +
                       std::to_string(clients) + " x " + std::to_string(per_client) +
                       " connects, bare first");
        state.counters["allow_lines"] = static_cast<double>(lines);
        state.counters["missing_lines"] = static_cast<double>(expected - std::min(expected, lines));
        state.counters["lines_per_s"] = static_cast<double>(lines) / lines_s;
        state.counters["closed_lines"] =
            static_cast<double>(CountLines(fw.Traffic(), "\tCLOSED\tTCP\t"));
        fw.session().Type("quit");
        fw.session().Wait();
        fw.daemon().Signal(SIGTERM);
        fw.daemon().Wait();
    }
}
BENCHMARK(BM_SupervisedConnections)
    ->Args({4, 2500})
    ->Args({16, 1250})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
