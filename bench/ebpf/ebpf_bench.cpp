// The eBPF provider with the real daemon, session and packet hook, in a
// network namespace and a cgroup v2 folder of the benchmark's own (root
// only): the connect+close loop of an allowed program not under cv_run, and
// its UDP datagrams, against the same loop with the kernel programs detached
// (the daemon run with --supervised-only) in the same run; the time from an
// unknown program's connect to its terminal prompt.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/private_network.h"
#include "tests/support/test_cgroup.h"

namespace {

using namespace cv;

constexpr const char* kAskFilters =
    "[_main_]\n"
    "default=allowall\n"
    "[_users_]\n"
    "*=*\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n";

std::string ShippedFilters() {
    std::ifstream in(std::string(CV_TEST_DIST_DIR) + "/filters.dat");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The benchmark's own network, entered once before any thread.
bool Private() {
    static const bool entered = ::geteuid() == 0 && test::EnterPrivateNetwork();
    return entered;
}

// A firewall whose daemon decides the folder's programs (filtered) or only
// those under cv_run (detached).
struct Rig {
    test::TestCgroup cgroup;
    test::Firewall fw;
    bool up = false;
    Rig(const std::string& filters, bool filtered) : fw(filters) {
        std::vector<std::string> args = filtered
                                            ? std::vector<std::string>{"--cgroup", cgroup.path()}
                                            : std::vector<std::string>{"--supervised-only"};
        up = !cgroup.path().empty() && fw.StartDaemon(true, args) &&
             (!filtered || fw.daemon().output().WaitFor("intercepting every program")) &&
             fw.StartSession();
    }
    // connect_loop ARGS in the folder, not under cv_run.
    std::unique_ptr<test::PipedChild> Client(const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(CV_BENCH_BIN_DIR) + "/ebpf_connect_loop"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildOptions options = fw.Options();
        options.before_exec = cgroup.Enter();
        return std::make_unique<test::PipedChild>(argv, std::move(options));
    }
    // The nanoseconds the client's loop took; -1 when it failed.
    long long Loop(const std::vector<std::string>& args) {
        auto c = Client(args);
        if (c->Wait(600) != 0 || !c->output().WaitFor("\n"))
            return -1;
        return std::atoll(c->output().Text().c_str());
    }
    // The daemon stopped in order: it unpins its kernel programs.
    ~Rig() {
        fw.daemon().Signal(SIGTERM);
        fw.daemon().Wait();
    }
    // Reports the daemon lost, from its log at its end.
    double Lost() {
        fw.daemon().Signal(SIGTERM);
        fw.daemon().Wait();
        std::string log = fw.daemon().output().Text();
        size_t at = log.find(" reports of the kernel programs were lost");
        if (at == std::string::npos)
            return 0;
        size_t from = log.rfind(' ', at - 1);
        return std::atof(log.c_str() + from + 1);
    }
};

bool Ready(benchmark::State& state, Rig& rig) {
    if (!Private()) {
        state.SkipWithError("needs root and a network namespace of its own");
        return false;
    }
    if (!rig.up) {
        state.SkipWithError(
            ("the firewall did not start: " + rig.fw.daemon().output().Text()).c_str());
        return false;
    }
    return true;
}

// Arg 0: kernel programs detached; 1: attached.
void BM_ConnectClose(benchmark::State& state) {
    constexpr long kConnects = 2000;
    if (!Private()) {
        state.SkipWithError("needs root and a network namespace of its own");
        return;
    }
    Rig rig(ShippedFilters(), state.range(0) == 1);
    if (!Ready(state, rig))
        return;
    for (auto _ : state) {
        long long ns = rig.Loop({"tcp", std::to_string(kConnects)});
        if (ns < 0) {
            state.SkipWithError("a connect failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    state.counters["connects"] = benchmark::Counter(
        static_cast<double>(kConnects * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lost"] = rig.Lost();
}
BENCHMARK(BM_ConnectClose)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_UdpSend(benchmark::State& state) {
    constexpr long kDatagrams = 100000;
    if (!Private()) {
        state.SkipWithError("needs root and a network namespace of its own");
        return;
    }
    Rig rig(ShippedFilters(), state.range(0) == 1);
    if (!Ready(state, rig))
        return;
    UniqueFd sink(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = test::SocketAddress(0, "127.0.0.1");
    socklen_t len = sizeof a;
    int big = 1 << 24;
    ::setsockopt(sink.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::bind(sink.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(sink.get(), reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    for (auto _ : state) {
        long long ns = rig.Loop({"udp", std::to_string(kDatagrams), port});
        if (ns < 0) {
            state.SkipWithError("a send failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    state.counters["datagrams"] = benchmark::Counter(
        static_cast<double>(kDatagrams * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lost"] = rig.Lost();
}
BENCHMARK(BM_UdpSend)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the client's clock before its connect to the prompt's last line read
// from the session; the median of the iterations as a counter (ms).
void BM_PromptLatency(benchmark::State& state) {
    if (!Private()) {
        state.SkipWithError("needs root and a network namespace of its own");
        return;
    }
    Rig rig(kAskFilters, true);
    if (!Ready(state, rig))
        return;
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    std::vector<double> ms;
    int asked = 0;
    for (auto _ : state) {
        auto c = rig.Client({"prompt", server.port_text()});
        if (!c->output().WaitFor("\n") ||
            !rig.fw.session().output().WaitFor("Remote Port : ", ++asked)) {
            state.SkipWithError("no prompt");
            return;
        }
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        double taken = static_cast<double>(std::chrono::nanoseconds(now).count() -
                                           std::atoll(c->output().Text().c_str())) /
                       1e6;
        ms.push_back(taken);
        state.SetIterationTime(taken / 1e3);
        rig.fw.session().Type("a");
        c->Wait(30);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_PromptLatency)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
