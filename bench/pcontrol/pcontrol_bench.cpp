// One refresh of the program-control window's live views against the real
// daemon: the connected ports with 10,000 live TCP connections (5,000
// loopback pairs of one supervised program) and the running processes with
// 2,000 processes, each as a share of the 2-second refresh period; and
// `ss -tan` listing the same connections in the same run, as the baseline.
// As root everything runs in a network namespace of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "options/program_profile.h"
#include "pcontrol/pcontrol_model.h"
#include "pcontrol/program_control.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/pcontrol/pid_reuse.h"

namespace {

// Times one refresh of each live view inside a fully running setup. main builds that setup in
// order: network namespace, descriptor limit, Qt, daemon and session, connection holder, waiting
// processes, then the window. The benchmark functions take no arguments of their own, so they
// reach the window through one global pointer. Each selects its view once and then drives the
// refresh by hand instead of waiting for a timer.
constexpr long kPairs = 5000;
constexpr int kProcesses = 2000;

// Set in main before the benchmarks are registered and cleared once they have run, so the
// functions below use it without a null check.
cv::CProgramControl* g_window = nullptr;

// Refreshes of the current view; the share of the refresh period one takes.
void Refreshes(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        g_window->OnTimer();
    std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    state.counters["rows"] = g_window->Model().rowCount();
    // Mean time per refresh over the period: 100 refreshes in 4,000 ms are 40 ms each, 2% of a
    // 2,000 ms period.
    state.counters["period_%"] = spent.count() / static_cast<double>(state.iterations()) /
                                 cv::CProgramControl::kRefreshMs * 100.0;
}

void ConnectedRefresh(benchmark::State& state) {
    // Switching the view stays outside the timed loop, so only the refreshes count.
    g_window->OnConnectedPorts();
    Refreshes(state);
}

void ProcessesRefresh(benchmark::State& state) {
    g_window->OnRunningProcesses();
    Refreshes(state);
}

void SsTan(benchmark::State& state) {
    long lines = 0;
    for (auto _ : state) {
        FILE* p = ::popen("ss -tan", "r");
        char buf[65536];
        // Reset on every run, so the counter shows the last listing and not a sum; ss's heading
        // line is counted too.
        lines = 0;
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) {
            for (size_t i = 0; i < n; ++i)
                lines += buf[i] == '\n';
        }
        ::pclose(p);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Must precede the daemon and the other children, which inherit the namespace. Other users
    // stay in the current network.
    if (::geteuid() == 0 && !cv::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "pcontrol_bench: as root it needs a network namespace of its own\n");
        return 1;
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit may rise to the hard one without privileges, and children inherit it; 5,000
    // pairs need 10,000 sockets.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QApplication app(argc, argv);

    // Declared before the holder, the children and the window, so it is destroyed after them.
    cv::test::Firewall fw(
        "[_main_]\ndefault=loopback allowall\n[_users_]\n*=*\n"
        "[loopback]\nALLOW * * FROM localhost/8 TO localhost/8 NOLOG\n"
        "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    ::setenv("CV_DRIVER_DIR", fw.Dir("drv").c_str(), 1);
    ::setenv("CV_SESSION_DIR", fw.Dir("ses").c_str(), 1);
    ::setenv("CV_REGISTRY_DIR", fw.Dir("reg").c_str(), 1);
    if (!fw.StartDaemon() || !fw.StartSession()) {
        std::fprintf(stderr, "pcontrol_bench: the daemon or the session did not start\n");
        return 1;
    }
    std::string program = fw.Dir("inst") + "/many_connections";
    std::filesystem::copy_file(std::string(CV_BENCH_BIN_DIR) + "/pcontrol_many_connections",
                               program);
    std::string ready = fw.Dir("ready");
    auto holder = fw.Start(program, {std::to_string(kPairs), ready});
    // Waits up to 1,200 × 100 ms, two minutes, for the file to appear.
    for (int i = 0; i < 1200 && !std::filesystem::exists(ready); ++i)
        ::usleep(100000);
    if (!std::filesystem::exists(ready)) {
        std::fprintf(stderr, "pcontrol_bench: the connections were not made\n");
        return 1;
    }
    std::vector<std::unique_ptr<cv::test::ReapOnExit>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(std::make_unique<cv::test::ReapOnExit>(cv::test::SpawnWaiting()));

    cv::ProgramProfile::CurrentUser().Write(cv::Setting::kProgramControl, 0);
    cv::CProgramControl window;
    window.SetInstallFolder(fw.Dir("inst"));
    window.show();
    g_window = &window;

    // Registered at run time because the window must exist first. The sizes in the names are plain
    // text: change them along with kPairs and kProcesses.
    benchmark::RegisterBenchmark("ConnectedRefresh/10000", ConnectedRefresh)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SsTan/10000", SsTan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ProcessesRefresh/2000", ProcessesRefresh)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window = nullptr;
    return 0;
}
