// The log viewer on a big traffic log: ten daily files, 1,000,000 lines in
// all, against `wc -l` on the same files in the same run.
//
// BM_WcLines: `wc -l` over the ten files (the floor: one pass of reading).
// BM_ViewerLoad: the viewer window (offscreen) from its first paint until
// the load completes. Counters: load_vs_wc (goal at most 30), first_rows_share
// (time until the first rows show over the whole load; goal at most 0.1),
// model_vs_files (the model's bytes over the files' bytes; goal at most 2) and
// gui_max_block_ms (the longest gap a 5 ms timer on the GUI thread saw; goal
// at most 50).
// BM_CoreLoad: the same files through the loader alone, without a window.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "logs/cv_log.h"
#include "logs/log_files.h"
#include "logs/log_loader.h"
#include "logs/log_table_model.h"
#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cv;
using Clock = std::chrono::steady_clock;

constexpr int kDays = 10;
constexpr int kLines = 1000000;
const logs::LogDate kToday{2006, 1, 2};

struct BigLog {
    test::TempDir install;
    std::vector<std::string> files;
    uint64_t bytes = 0;

    BigLog() {
        ::mkdir(install.File("log").c_str(), 0755);
        const char* apps[] = {"/usr/lib/firefox-esr/firefox-esr",
                              "/usr/bin/ssh",
                              "System",
                              "/usr/sbin/chronyd",
                              "/usr/lib/thunderbird/thunderbird",
                              ""};
        const char* verdicts[] = {"ALLOW", "DENY", "CLOSED"};
        int n = 0;
        for (int d = kDays - 1; d >= 0; --d) {
            std::string path = logs::DailyTrafficPath(install.path(), kToday.DaysBefore(d));
            std::string text;
            char line[256];
            for (int i = 0; i < kLines / kDays; ++i, ++n) {
                int len = std::snprintf(
                    line, sizeof line,
                    "%02d:%02d:%02d\t%s\tTCP\tOUT\t192.168.1.5:%d\t93.184.%d.%d:443\t%s\r\n",
                    i / 4167 % 24, i / 70 % 60, i % 60, verdicts[n % 3], 30000 + n % 30000, n % 256,
                    n / 256 % 256, apps[n % 6]);
                text.append(line, static_cast<size_t>(len));
            }
            std::ofstream(path, std::ios::binary) << text;
            bytes += text.size();
            files.push_back(path);
        }
    }
};

BigLog& Log() {
    static BigLog log;
    return log;
}

double g_wc_seconds = 0;

double RunWc() {
    std::string cmd = "wc -l";
    for (const auto& f : Log().files)
        cmd += " " + f;
    cmd += " >/dev/null";
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WcLines(benchmark::State& state) {
    Log();
    double best = 1e9;
    for (auto _ : state) {
        double s = RunWc();
        state.SetIterationTime(s);
        best = std::min(best, s);
    }
    g_wc_seconds = best;
    state.counters["bytes"] = static_cast<double>(Log().bytes);
}
BENCHMARK(BM_WcLines)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ViewerLoad(benchmark::State& state) {
    BigLog& log = Log();
    test::TempDir registry;
    qputenv("CV_REGISTRY_DIR", registry.path().c_str());
    RegistryStore store(kCurrentUserRoot, registry.File(kCurrentUserHiveFile));
    store.CreateKey("SOFTWARE\\Velmora\\Corvane");
    store.SetValue("SOFTWARE\\Velmora\\Corvane", RegistryValue::Dword("Logsdays", kDays - 1));
    double load_s = 0, first_s = 0, block_ms = 0, model_bytes = 0;
    for (auto _ : state) {
        CCv_Log w(std::string("traffic.log"));
        w.SetInstallFolder(log.install.path());
        w.SetLockFolder(log.install.File("no-locks"));
        w.SetToday([] { return kToday; });

        Clock::time_point start{}, first{};
        QTimer tick;
        QElapsedTimer since;
        double max_gap = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Gaps count from the load's start (the first paint) on.
            if (!start.time_since_epoch().count() && w.LoadRunning())
                start = Clock::now();
            if (start.time_since_epoch().count())
                max_gap = std::max(max_gap, since.nsecsElapsed() / 1e6);
            since.restart();
        });
        QObject::connect(&w.Model(), &QAbstractItemModel::rowsInserted, [&] {
            if (!first.time_since_epoch().count())
                first = Clock::now();
        });
        QSignalSpy done(&w, &CCv_Log::loadCompleted);
        since.start();
        tick.start(5);
        w.show();
        if (!done.wait(300000)) {
            state.SkipWithError("the load did not complete");
            return;
        }
        auto end = Clock::now();
        tick.stop();
        double s = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(s);
        load_s = s;
        first_s = std::chrono::duration<double>(first - start).count();
        block_ms = std::max(block_ms, max_gap - 5);
        model_bytes = static_cast<double>(w.Model().Rows().MemoryBytes());
        if (w.Model().rowCount() != kLines)
            state.SkipWithError("rows missing");
    }
    state.counters["load_vs_wc"] = g_wc_seconds > 0 ? load_s / g_wc_seconds : 0;
    state.counters["first_rows_ms"] = first_s * 1000;
    state.counters["first_rows_share"] = first_s / load_s;
    state.counters["gui_max_block_ms"] = block_ms;
    state.counters["model_vs_files"] = model_bytes / static_cast<double>(log.bytes);
}
BENCHMARK(BM_ViewerLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CoreLoad(benchmark::State& state) {
    logs::LoadOptions options{Log().install.path(), Log().install.File("no-locks"),
                              logs::LogKind::kTraffic, kDays - 1, kToday};
    for (auto _ : state) {
        logs::LogRows rows = logs::LoadAllRows(options);
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_CoreLoad)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
