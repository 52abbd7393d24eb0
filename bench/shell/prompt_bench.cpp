// Prompt latency, the whole way: a supervised program's held connect until
// its prompt is visible ("show"), and the answer until the program's connect
// returns ("answer"), for 200 prompts through the terminal prompt of
// `cvctl session` and then 200 through the prompt window, on the real daemon
// in the same run. The window path is the program's own: CWindowPrompt on a
// driver session of this process, on an X server of its own when Xvfb is
// installed (else offscreen); "visible" there is the first event turn after
// the window was exposed (and so painted). Counters in ms: median and p99 of
// each path, the window's excess over the terminal, and the window's own
// share (from Ask to visible, from the click to Ask's return).
//
//   bench ── cv_fltdvr ── cv_run bench_prompt_client ──► 127.0.0.1 server
//     ├── phase 1: cvctl session (stdin "a", stdout the prompt)
//     └── phase 2: DriverInterface + CWindowPrompt (Xvfb or offscreen)
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "common/object_names.h"
#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/driver_interface.h"
#include "gui/shell/connection_prompt.h"
#include "options/program_profile.h"
#include "platform/lock_file.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"

namespace {

using namespace cv;

constexpr const char* kFilters =
    "[_main_]\ndefault=allowall\n\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n";
constexpr const char* kPromptEnd = "Remote Port : ";

long long Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Sample {
    double show_ms;
    double answer_ms;
};

// The prompt's own share of a sample: from Ask to visible, and from the
// click to Ask's return (window path only).
struct OwnShare {
    std::vector<double> show_ms, answer_ms;
};

// Times the calls into the prompt as the request thread makes them.
class TimedPrompt : public ConnectionPrompt {
  public:
    explicit TimedPrompt(ConnectionPrompt& inner) : inner_(inner) {}
    PromptAnswer Ask(const flt_request& request) override {
        asked = Now();
        PromptAnswer answer = inner_.Ask(request);
        returned = Now();
        return answer;
    }
    std::atomic<long long> asked{0}, returned{0};

  private:
    ConnectionPrompt& inner_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

struct Summary {
    double show_median, show_p99, answer_median, answer_p99;
};

Summary Summarise(const std::vector<Sample>& samples) {
    std::vector<double> show, answer;
    for (auto& s : samples) {
        show.push_back(s.show_ms);
        answer.push_back(s.answer_ms);
    }
    return {Percentile(show, 0.5), Percentile(show, 0.99), Percentile(answer, 0.5),
            Percentile(answer, 0.99)};
}

// The request thread pauses 100 ms after each answer; a connect held within
// that pause would be measured from a random point of it. After this the
// thread waits for the driver's event, so every prompt starts alike.
void PauseForTheRequestThread() {
    ::usleep(200000);
}

// The client's "before after" line.
bool ReadClientTimes(const std::string& file, long long& before, long long& after) {
    std::ifstream in(file);
    return static_cast<bool>(in >> before >> after);
}

// Calls f at the first event turn after the window is exposed.
class ExposedWatch : public QObject {
  public:
    ExposedWatch(QWindow* window, std::function<void()> f) : f_(std::move(f)) {
        if (window->isExposed())
            Fire();
        else
            window->installEventFilter(this);
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(object)->isExposed()) {
            object->removeEventFilter(this);
            Fire();
        }
        return false;
    }

  private:
    void Fire() { QTimer::singleShot(0, this, f_); }
    std::function<void()> f_;
};

bool TerminalPhase(test::Firewall& fw, const std::string& client, const std::string& port,
                   int prompts, std::vector<Sample>& out, std::string& error) {
    if (!fw.StartSession()) {
        error = "cvctl session did not start";
        return false;
    }
    auto& text = fw.session().output();
    std::string times = fw.Dir("times");
    for (int i = 0; i < prompts; ++i) {
        PauseForTheRequestThread();
        auto child = fw.Start(client, {port, times});
        if (!text.WaitFor(kPromptEnd, i + 1)) {
            error = "no terminal prompt: " + text.Text();
            return false;
        }
        long long visible = Now();
        long long click = Now();
        fw.session().Type("a");
        long long before = 0, after = 0;
        if (child.Wait() != 0 || !ReadClientTimes(times, before, after)) {
            error = "an allowed client failed";
            return false;
        }
        out.push_back({(visible - before) / 1e6, (after - click) / 1e6});
    }
    fw.session().Type("quit");
    fw.session().Wait();
    return true;
}

bool WindowPhase(test::Firewall& fw, const std::string& client, const std::string& port,
                 int prompts, std::vector<Sample>& out, OwnShare& own, std::string& error) {
    // What the program's start leaves for its session.
    for (const char* lock :
         {kFiltersLockName, kPopupsLockName, kSecurityLockName, kTrafficLockName}) {
        LockFile::Create(lock, fw.Dir("ses"));
    }
    ProgramProfile profile = ProgramProfile::CurrentUser();
    DeviceConnector connector(fw.Dir("drv"));
    CWindowPrompt prompt;
    prompt.set_input_delay({});  // the click comes as soon as the window shows
    TimedPrompt timed(prompt);
    DriverInterfaceOptions options;
    options.install_folder = fw.Dir("inst");
    options.session_dir = fw.Dir("ses");
    options.prompt = &timed;
    options.set_child_window_flag = [&](uint32_t v) {
        profile.Write(Setting::kChilds, static_cast<int>(v));
    };
    DriverInterface session(connector, std::move(options));
    if (!session.OpenDriver()) {
        error = "the window's driver session did not open";
        return false;
    }
    std::string times = fw.Dir("times");
    for (int i = 0; i < prompts; ++i) {
        long long visible = 0, click = 0;
        QEventLoop loop;
        std::unique_ptr<ExposedWatch> watch;
        prompt.set_on_shown([&](CConnectionPromptDlg* window) {
            watch = std::make_unique<ExposedWatch>(window->windowHandle(), [&, window] {
                visible = Now();
                // A user's click ends with the release: the press is painted before.
                auto* allow = window->findChild<QPushButton*>("1");
                QTest::mousePress(allow, Qt::LeftButton);
                click = Now();
                QTest::mouseRelease(allow, Qt::LeftButton);
                loop.quit();
            });
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        PauseForTheRequestThread();
        auto child = fw.Start(client, {port, times});
        loop.exec();
        if (click == 0) {
            error = "no prompt window within 30 s";
            return false;
        }
        long long before = 0, after = 0;
        if (child.Wait() != 0 || !ReadClientTimes(times, before, after)) {
            error = "an allowed client failed";
            return false;
        }
        out.push_back({(visible - before) / 1e6, (after - click) / 1e6});
        own.show_ms.push_back((visible - timed.asked) / 1e6);
        own.answer_ms.push_back((timed.returned - click) / 1e6);
    }
    session.CloseDriver();
    return true;
}

void BM_PromptLatency(benchmark::State& state) {
    const int prompts = static_cast<int>(state.range(0));
    if (::geteuid() == 0 && !test::EnterPrivateNetwork()) {
        state.SkipWithError("as root this needs a network namespace of its own");
        return;
    }
    // The window on a real X server when there is one to start.
    test::Desktop desktop(/*with_tray=*/false);
    if (desktop.ready()) {
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    static int argc = 1;
    static char name[] = "prompt_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    for (auto _ : state) {
        test::Firewall fw(kFilters);
        test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
        std::string client = fw.Program("prompt_client", "bench_prompt_client");
        // This process's own session works on the firewall's folders.
        ::setenv("CV_DRIVER_DIR", fw.Dir("drv").c_str(), 1);
        ::setenv("CV_SESSION_DIR", fw.Dir("ses").c_str(), 1);
        ::setenv("CV_REGISTRY_DIR", fw.Dir("reg").c_str(), 1);
        if (!fw.StartDaemon()) {
            state.SkipWithError("cv_fltdvr did not start");
            return;
        }
        std::vector<Sample> terminal, window;
        OwnShare own;
        std::string error;
        auto start = std::chrono::steady_clock::now();
        if (!TerminalPhase(fw, client, server.port_text(), prompts, terminal, error) ||
            !WindowPhase(fw, client, server.port_text(), prompts, window, own, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        Summary t = Summarise(terminal), w = Summarise(window);
        state.counters["x_server"] = desktop.ready() ? 1 : 0;
        state.counters["term_show_med_ms"] = t.show_median;
        state.counters["term_show_p99_ms"] = t.show_p99;
        state.counters["win_show_med_ms"] = w.show_median;
        state.counters["win_show_p99_ms"] = w.show_p99;
        state.counters["term_answer_med_ms"] = t.answer_median;
        state.counters["term_answer_p99_ms"] = t.answer_p99;
        state.counters["win_answer_med_ms"] = w.answer_median;
        state.counters["win_answer_p99_ms"] = w.answer_p99;
        state.counters["win_own_show_med_ms"] = Percentile(own.show_ms, 0.5);
        state.counters["win_own_show_p99_ms"] = Percentile(own.show_ms, 0.99);
        state.counters["win_own_answer_med_ms"] = Percentile(own.answer_ms, 0.5);
        state.counters["win_own_answer_p99_ms"] = Percentile(own.answer_ms, 0.99);
        // The goal: at most 5 ms each.
        state.counters["added_show_med_ms"] = w.show_median - t.show_median;
        state.counters["added_show_p99_ms"] = w.show_p99 - t.show_p99;
        state.counters["added_answer_med_ms"] = w.answer_median - t.answer_median;
        state.counters["added_answer_p99_ms"] = w.answer_p99 - t.answer_p99;
        fw.daemon().Signal(SIGTERM);
        fw.daemon().Wait();
    }
}
BENCHMARK(BM_PromptLatency)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
