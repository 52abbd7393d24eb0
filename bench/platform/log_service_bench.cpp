// One logging call, from 1 and 16 threads at once, into a copy of the
// service in a folder of its own.
//
// BM_LogCall: CallLogService as the program makes it.
// BM_LoadPerCall: the same call loading and unloading the library each time
// (load, look up, call, unload), for comparison in the same run.
// BM_MissingExport: a call whose export is missing (error report 50).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/shared_library.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace cv;

const char kMessage[] = "One filter rule is added to Firewall.";

struct Service {
    test::TempDir dir;
    std::string lib = dir.File("libCv_Utils.so");

    Service() {
        std::filesystem::copy_file(std::string(CV_BENCH_DIST_DIR) + "/libCv_Utils.so", lib);
        SetLogServiceLibraryForTest(lib);
        SetMainWindowReceiver([](unsigned, uintptr_t, intptr_t) {});
    }
};

Service& TheService() {
    static Service service;
    return service;
}

void BM_LogCall(benchmark::State& state) {
    TheService();
    for (auto _ : state)
        LogEvent(kMessage);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_LoadPerCall(benchmark::State& state) {
    const std::string& lib = TheService().lib;
    // Unmap the library the logging call keeps, so each load here maps it.
    if (state.thread_index() == 0)
        SetLogServiceLibraryForTest(lib);
    using LogFn = void(const char*);
    for (auto _ : state) {
        SharedLibrary service = SharedLibrary::Load(lib);
        LogFn* fn = service.Function<LogFn>("LogEvent");
        if (fn)
            fn(kMessage);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadPerCall)->Threads(1)->Threads(16)->UseRealTime();

void BM_MissingExport(benchmark::State& state) {
    TheService();
    for (auto _ : state)
        CallLogService("LogWarning", kMessage);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MissingExport)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
