// Start-up to tray icon shown: corvane (firewall on, its driver session open
// on a real daemon) against an empty Qt program that shows one tray icon,
// in the same run, on a private X server with trayer as notification area.
// Each iteration spawns the program and waits until its icon window is
// mapped in the tray (found by xdotool), then ends it with SIGTERM. The
// install folder holds every staged file, so corvane starts whole; as root
// the bench runs in a network namespace of its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"

namespace cv::test {
namespace {

const char* kShippedRules = R"([_main_]
default=loopback allowall
[_users_]
*=*
[loopback]
ALLOW * * FROM localhost/8 TO localhost/8 NOLOG
[allowall]
ALLOW * * FROM ANY TO ANY
)";

struct Stage {
    Desktop desktop;
    Firewall firewall{kShippedRules};
    bool ready = false;
    std::string why_not;

    Stage() {
        if (!desktop.ready()) {
            why_not = desktop.why_not();
            return;
        }
        namespace fs = std::filesystem;
        // Every staged file; the firewall's own filters.dat stays.
        for (const auto& e : fs::directory_iterator(CV_TEST_DIST_DIR)) {
            fs::path to = fs::path(firewall.Dir("inst")) / e.path().filename();
            if (e.is_regular_file() && !fs::exists(to) && e.path().extension() != ".cmake")
                fs::copy_file(e.path(), to);
        }
        fs::copy_file(fs::path(CV_TEST_BIN_DIR) / "bench_tray_probe",
                      fs::path(firewall.Dir("inst")) / "bench_tray_probe",
                      fs::copy_options::overwrite_existing);
        if (!firewall.StartDaemon(false)) {
            why_not = "cv_fltdvr did not start";
            return;
        }
        ready = true;
    }
    std::vector<std::string> Env() const {
        std::vector<std::string> env = desktop.env();
        env.push_back("CV_DRIVER_DIR=" + firewall.Dir("drv"));
        env.push_back("CV_SESSION_DIR=" + firewall.Dir("ses"));
        env.push_back("CV_REGISTRY_DIR=" + firewall.Dir("reg"));
        return env;
    }
};

Stage& TheStage() {
    static Stage stage;
    return stage;
}

void TimeToTrayIcon(benchmark::State& state, const char* program) {
    Stage& stage = TheStage();
    if (!stage.ready) {
        state.SkipWithError(stage.why_not.c_str());
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ChildProcess child =
            ChildProcess::Spawn({stage.firewall.Dir("inst") + "/" + program}, stage.Env());
        while (stage.desktop.Windows({"--classname", program}).empty()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
                state.SkipWithError("the tray icon did not appear");
                return;
            }
        }
        auto shown = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        child.Kill(SIGTERM);
        child.Wait();
    }
}

void BM_EmptyQtProgramTrayIcon(benchmark::State& state) {
    TimeToTrayIcon(state, "bench_tray_probe");
}
void BM_CorvaneTrayIcon(benchmark::State& state) {
    TimeToTrayIcon(state, "corvane");
}

BENCHMARK(BM_EmptyQtProgramTrayIcon)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorvaneTrayIcon)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cv::test

int main(int argc, char** argv) {
    if (geteuid() == 0 && !cv::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "skipped: as root this needs a network namespace of its own\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
