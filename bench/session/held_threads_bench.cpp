// Connects of a program that the user allowed once without remembering,
// against those of a program with a chain of its own, in the same run: one
// process connects once (the prompt, answered Allow, or no prompt at all),
// then 200 of its threads connect at once to 127.0.0.1 through the real
// daemon and session. The time is that of the 200 connects alone; a plain
// Allow's later connects are held and answered silently from the session's
// answer list, the own chain's are never held.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/e2e/firewall_fixture.h"

namespace {

using namespace cv;

constexpr const char* kPromptEnd = "Remote Port : ";

struct Setup {
    std::unique_ptr<test::Firewall> fw;
    std::unique_ptr<test::LoopbackServer> server;
    std::string asked, own;
    bool ok = false;
};

Setup& TheFirewall() {
    static Setup s = [] {
        Setup s;
        if (::geteuid() == 0 && !test::EnterPrivateNetwork())
            return s;
        s.fw = std::make_unique<test::Firewall>("");
        s.server = std::make_unique<test::LoopbackServer>(test::LoopbackServer::Mode::kAndClose);
        s.asked = s.fw->Program("asked_tool", "e2e_net_tool");
        s.own = s.fw->Program("own_tool", "e2e_net_tool");
        s.fw->WriteFilters("[_main_]\ndefault=allowall\n" + s.own +
                           "=allowall\n\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
        s.ok = s.fw->StartDaemon() && s.fw->StartSession();
        return s;
    }();
    return s;
}

// One run of 200 threads; its time in seconds, or a negative value on failure.
double Run(Setup& s, const std::string& program, bool asked) {
    int prompts = s.fw->session().output().CountOf(kPromptEnd);
    auto tool = s.fw->StartPiped(program, {"threads", "127.0.0.1", s.server->port_text(), "200"});
    if (asked) {
        if (!s.fw->session().output().WaitFor(kPromptEnd, prompts + 1))
            return -1;
        s.fw->session().Type("a");
    }
    if (!tool->output().WaitFor("ok all connected in ", 1, std::chrono::seconds(120)) ||
        tool->Wait() != 0)
        return -1;
    std::string text = tool->output().Text();
    return std::stod(text.substr(text.find("connected in ") + 13)) / 1e6;
}

void Threads(benchmark::State& state, bool asked) {
    Setup& s = TheFirewall();
    if (!s.ok) {
        state.SkipWithError("the daemon or the session did not start (as root: no namespace)");
        return;
    }
    for (auto _ : state) {
        double t = Run(s, asked ? s.asked : s.own, asked);
        if (t < 0) {
            state.SkipWithError("a connect failed or did not end");
            return;
        }
        state.SetIterationTime(t);
    }
    state.counters["connects_per_s"] = benchmark::Counter(
        200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_200ThreadsAfterPlainAllow(benchmark::State& state) {
    Threads(state, true);
}
void BM_200ThreadsWithOwnRule(benchmark::State& state) {
    Threads(state, false);
}
BENCHMARK(BM_200ThreadsWithOwnRule)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_200ThreadsAfterPlainAllow)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
