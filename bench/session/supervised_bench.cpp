// The cost of supervision with the whole firewall: the real daemon (its
// packet hook installed), a real session writing the traffic lines, and a
// client program (this executable with --client) run bare and under cv_run,
// alternately, with the same count in the same run: a loop of connects to
// the client's own accepting server, UDP datagrams to its own sink, UDP
// sockets made and closed, AF_UNIX datagrams sent and received, and 16
// programs connecting at once. Every case reports the supervised time per
// operation over the bare one (ratio). Before any of them, the peer anchor:
// the same connect loop under OpenSnitch's daemon in a fresh network
// namespace (only when its Debian package is installed; nothing is fetched).
//
// As root everything runs in a network namespace of the bench's own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/firewall_fixture.h"

namespace {

using namespace cv;
using Clock = std::chrono::steady_clock;

std::string g_self;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket bound to a port of 127.0.0.1 the kernel chose; its address in *a.
int BoundLoopback(int type, sockaddr_in* a) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    *a = Loopback(0);
    socklen_t len = sizeof *a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(a), sizeof *a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(a), &len) != 0) {
        return -1;
    }
    return fd;
}

// --client MODE COUNT: prints the nanoseconds COUNT operations took. The
// servers are the client's own threads, in bare and supervised runs alike.
int Client(const std::string& mode, int count) {
    sockaddr_in a{};
    int server = -1;
    std::thread serve;
    if (mode == "connect") {
        server = BoundLoopback(SOCK_STREAM, &a);
        if (server < 0 || listen(server, 4096) != 0)
            return 1;
        serve = std::thread([server] {
            for (int c; (c = accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                close(c);
        });
    } else if (mode == "udp") {
        server = BoundLoopback(SOCK_DGRAM, &a);
        int big = 8 << 20;
        setsockopt(server, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        serve = std::thread([server] {
            char b[64];
            while (recv(server, b, sizeof b, 0) > 0) {
            }
        });
    }
    auto* to = reinterpret_cast<sockaddr*>(&a);
    auto t0 = Clock::now();
    if (mode == "connect") {
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, to, sizeof a) != 0) {
                std::perror("connect");
                return 1;
            }
            close(fd);
        }
    } else if (mode == "udp") {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        char byte = 'x';
        for (int i = 0; i < count; ++i) {
            if (sendto(fd, &byte, 1, 0, to, sizeof a) != 1)
                return 1;
        }
        close(fd);
    } else if (mode == "udp-open") {
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 1;
            close(fd);
        }
    } else if (mode == "unix-msg") {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
            return 1;
        char buf[64] = {};
        for (int i = 0; i < count; ++i) {
            iovec v{buf, sizeof buf};
            msghdr m{};
            m.msg_iov = &v;
            m.msg_iovlen = 1;
            if (sendmsg(pair[0], &m, 0) != sizeof buf || recvmsg(pair[1], &m, 0) != sizeof buf)
                return 1;
        }
    } else {
        return 2;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    if (server >= 0) {
        shutdown(server, SHUT_RDWR);
        serve.join();
    }
    std::printf("%lld\n", static_cast<long long>(ns));
    std::fflush(stdout);
    return 0;
}

// The nanoseconds each of the programs reported, started together; empty
// when one failed.
std::vector<int64_t> RunTimed(const std::vector<std::vector<std::string>>& argvs,
                              const std::vector<std::string>& env) {
    std::vector<std::unique_ptr<test::PipedChild>> children;
    for (const auto& argv : argvs) {
        auto options = test::OwnEnvironment(env);
        options.error = test::ChildOptions::Error::kInherit;
        options.input = false;
        children.push_back(std::make_unique<test::PipedChild>(argv, options));
    }
    std::vector<int64_t> out;
    bool failed = false;
    for (auto& c : children) {
        std::string text = c->output().TextAtEnd(std::chrono::minutes(5));
        failed |= c->Wait(300) != 0 || text.empty();
        out.push_back(std::atoll(text.c_str()));
    }
    return failed ? std::vector<int64_t>{} : out;
}

// The whole firewall, started once: the client's copy has its own chain,
// allowed and logged.
struct Stage {
    test::Firewall fw{""};
    std::string client;
    bool ready = false;
    std::string why_not;

    Stage() {
        client = fw.Dir("inst") + "/bench_client";
        std::filesystem::copy_file(g_self, client);
        fw.WriteFilters("[_main_]\ndefault=allowall\n" + client +
                        "=allowall\n\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
        if (!fw.StartDaemon() || !fw.StartSession()) {
            why_not = "the daemon or the session did not start";
            return;
        }
        ready = true;
    }
    ~Stage() {
        if (!ready)
            return;
        fw.session().Type("quit");
        fw.session().Wait();
        fw.daemon().Signal(SIGTERM);
        fw.daemon().Wait();
    }
};

std::unique_ptr<Stage> g_stage;

// The firewall, started by the first case that needs it, after the anchor
// ran: from then on the bench is in a network namespace of its own.
Stage* TheStage() {
    static bool entered = geteuid() != 0 || test::EnterPrivateNetwork();
    if (entered && !g_stage)
        g_stage = std::make_unique<Stage>();
    return g_stage.get();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Bare, then supervised, each iteration; `programs` clients at once, each
// doing `count` operations; the slowest client's time counts.
void Compare(benchmark::State& state, const char* mode, int count, int programs,
             const std::string& what) {
    Stage* stage = TheStage();
    if (!stage || !stage->ready) {
        state.SkipWithError(stage ? stage->why_not.c_str()
                                  : "as root this needs a network namespace of its own");
        return;
    }
    Stage& s = *stage;
    std::vector<std::vector<std::string>> bare, supervised;
    for (int i = 0; i < programs; ++i) {
        bare.push_back({s.client, "--client", mode, std::to_string(count)});
        supervised.push_back(
            {s.fw.Dir("inst") + "/cv_run", s.client, "--client", mode, std::to_string(count)});
    }
    std::vector<double> bare_ns, sup_ns;
    for (auto _ : state) {
        auto b = RunTimed(bare, s.fw.env());
        auto v = RunTimed(supervised, s.fw.env());
        if (b.empty() || v.empty()) {
            state.SkipWithError("a client failed");
            return;
        }
        bare_ns.push_back(static_cast<double>(*std::max_element(b.begin(), b.end())) / count);
        sup_ns.push_back(static_cast<double>(*std::max_element(v.begin(), v.end())) / count);
        state.SetIterationTime(sup_ns.back() * count / 1e9);
    }
    double base = Median(bare_ns), sup = Median(sup_ns);
    state.counters["baseline_us"] = base / 1000;
    state.counters["value_us"] = sup / 1000;
    state.counters["ratio"] = sup / base;
    state.SetLabel(what + "; " + std::to_string(programs) + " x " + std::to_string(count) +
                   " ops, bare alternating");
}

void BM_Connect(benchmark::State& state) {
    Compare(state, "connect", 5000, 1, "supervised connect (daemon, session, packet hook)");
}
void BM_Connect16(benchmark::State& state) {
    Compare(state, "connect", 1000, 16, "16 supervised programs connecting");
}
void BM_Datagram(benchmark::State& state) {
    Compare(state, "udp", 50000, 1, "UDP datagram under cv_run");
}
void BM_UdpSocket(benchmark::State& state) {
    Compare(state, "udp-open", 5000, 1, "UDP socket made and closed under cv_run");
}
void BM_UnixMessage(benchmark::State& state) {
    Compare(state, "unix-msg", 50000, 1, "AF_UNIX sendmsg+recvmsg under cv_run");
}

// The peer anchor's daemon, its package's own binary.
bool OpenSnitchInstalled() {
    return test::RunCommand({"dpkg-query", "-W", "-f=${Status}", "opensnitch"}, {})
                   .output.find("install ok installed") != std::string::npos &&
           access("/usr/bin/opensnitchd", X_OK) == 0;
}

// A network namespace made by `ip netns`, removed at the end.
struct NamedNetwork {
    std::string name;
    bool made = false;
    explicit NamedNetwork(std::string n) : name(std::move(n)) {
        made = test::RunCommand({"ip", "netns", "add", name}, {}).status == 0 &&
               test::RunCommand({"ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"}, {})
                       .status == 0;
    }
    ~NamedNetwork() { test::RunCommand({"ip", "netns", "del", name}, {}); }
};

// The connect loop under opensnitchd (default allow, no rules), against the
// same loop bare in a fresh namespace of its own; the first case to run.
void BM_ConnectOpenSnitch(benchmark::State& state) {
    if (geteuid() != 0 || !OpenSnitchInstalled()) {
        state.SkipWithError("skipped: the Debian package opensnitch is not installed");
        return;
    }
    constexpr int kCount = 3000;
    test::TempDir dir;
    ::mkdir(dir.File("rules").c_str(), 0700);
    std::vector<double> bare_ns, sup_ns;
    for (auto _ : state) {
        std::string tag = std::to_string(getpid()) + "_" + std::to_string(bare_ns.size());
        std::vector<int64_t> b, v;
        {
            NamedNetwork net("cvbare" + tag);
            b = RunTimed({{"/usr/sbin/ip", "netns", "exec", net.name, g_self, "--client", "connect",
                           std::to_string(kCount)}},
                         {"PATH=/usr/sbin:/usr/bin:/bin"});
        }
        {
            NamedNetwork net("cvosn" + tag);
            auto options = test::OwnEnvironment({"PATH=/usr/sbin:/usr/bin:/bin"});
            options.error = test::ChildOptions::Error::kDiscard;
            test::PipedChild daemon(
                {"/usr/sbin/ip", "netns", "exec", net.name, "/usr/bin/opensnitchd", "-rules-path",
                 dir.File("rules"), "-ui-socket", "unix://" + dir.File("ui.sock"),
                 "-process-monitor-method", "proc", "-log-file", dir.File("log"), "-queue-num",
                 "0"},
                options);
            bool ready = test::WaitUntil([&] {
                return test::RunCommand({"sh", "-c",
                                         "ip netns exec " + net.name +
                                             " nft list ruleset | grep -q 'queue num 0'"},
                                        {})
                           .status == 0;
            });
            if (ready) {
                v = RunTimed({{"/usr/sbin/ip", "netns", "exec", net.name, g_self, "--client",
                               "connect", std::to_string(kCount)}},
                             {"PATH=/usr/sbin:/usr/bin:/bin"});
            }
            daemon.Signal(SIGTERM);
            daemon.Wait();
        }
        if (b.empty() || v.empty()) {
            state.SkipWithError("opensnitchd or the client did not run");
            return;
        }
        bare_ns.push_back(static_cast<double>(b[0]) / kCount);
        sup_ns.push_back(static_cast<double>(v[0]) / kCount);
        state.SetIterationTime(static_cast<double>(v[0]) / 1e9);
    }
    double base = Median(bare_ns), sup = Median(sup_ns);
    state.counters["baseline_us"] = base / 1000;
    state.counters["value_us"] = sup / 1000;
    state.counters["ratio"] = sup / base;
    state.SetLabel("connect under OpenSnitch (peer anchor); 1 x " + std::to_string(kCount) +
                   " ops, fresh namespace each");
}

BENCHMARK(BM_ConnectOpenSnitch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect16)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Datagram)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpSocket)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixMessage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    g_self = n > 0 ? std::string(path, static_cast<size_t>(n)) : "/proc/self/exe";
    if (argc >= 4 && std::strcmp(argv[1], "--client") == 0)
        return Client(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_stage.reset();
    benchmark::Shutdown();
    return 0;
}
