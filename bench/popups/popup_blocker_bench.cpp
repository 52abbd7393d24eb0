// The pop-up blocker's cost on a private X server with 200 windows open and
// 1,000 PopUps.dat entries, against a bare xcb program that only watches the
// client list (bench_client_list_watcher), both running in the same run.
//
//   Xvfb :N ── this bench: the desktop (200 windows, _NET_CLIENT_LIST kept,
//     │                    _NET_CLOSE_WINDOW taken as a window manager does)
//     ├── bench_popup_blocker  (PopUpChecker, as the pop-up thread runs it)
//     └── bench_client_list_watcher
//
// CloseRequest: from a matching window's appearance (mapped and in the client
// list) to the blocker's close request reaching the desktop (manual time).
// IdleCost: processor time of both programs over one second of a desktop with
// no pop-ups: quiet, with windows opening and closing (100 client-list
// changes a second), or with titles changing (100 a second, which only the
// blocker follows). Counters: each program's share of one processor and the
// blocker's cost against the watcher's.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/temp_dir.h"

namespace cv::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindows = 200;
constexpr int kEntries = 1000;

// Time on a processor of every thread of a process, in nanoseconds.
uint64_t ProcessorTime(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    uint64_t total = 0;
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            uint64_t ns = 0;
            if (in >> ns)
                total += ns;
        }
        ::closedir(d);
    }
    return total;
}

// The desktop's side: windows, the client list and the close requests.
class DesktopSide {
  public:
    explicit DesktopSide(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        client_list_ = Atom("_NET_CLIENT_LIST");
        close_window_ = Atom("_NET_CLOSE_WINDOW");
        net_name_ = Atom("_NET_WM_NAME");
        utf8_ = Atom("UTF8_STRING");
        protocols_ = Atom("WM_PROTOCOLS");
        delete_ = Atom("WM_DELETE_WINDOW");
        // As a window manager: close requests are sent to the root.
        const xcb_atom_t supported[] = {client_list_, close_window_};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_->root, Atom("_NET_SUPPORTED"),
                            XCB_ATOM_ATOM, 32, 2, supported);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_->root, XCB_CW_EVENT_MASK, &mask);
        PublishClients();
        Sync();
    }
    ~DesktopSide() {
        if (c_)
            xcb_disconnect(c_);
    }
    bool ok() const { return c_ && !xcb_connection_has_error(c_); }

    // A window on show and in the client list (flushed: it has appeared).
    xcb_window_t Open(const std::string& title) {
        xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, root_->root_visual, 0, nullptr);
        SetTitle(w, title);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, protocols_, XCB_ATOM_ATOM, 32, 1,
                            &delete_);
        xcb_map_window(c_, w);
        clients_.push_back(w);
        PublishClients();
        xcb_flush(c_);
        return w;
    }
    void Close(xcb_window_t w) {
        clients_.erase(std::remove(clients_.begin(), clients_.end(), w), clients_.end());
        PublishClients();
        xcb_destroy_window(c_, w);
        xcb_flush(c_);
    }
    void SetTitle(xcb_window_t w, const std::string& title) {
        const auto len = static_cast<uint32_t>(title.size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, len,
                            title.data());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, net_name_, utf8_, 8, len, title.data());
    }
    void Flush() { xcb_flush(c_); }
    // A round trip: everything sent before has been handled by the server.
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // Waits for a _NET_CLOSE_WINDOW request for w; its arrival, or nothing
    // after `limit`.
    std::optional<Clock::time_point> WaitCloseRequest(xcb_window_t w, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                bool hit = false;
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    hit = m->type == close_window_ && m->window == w;
                }
                std::free(e);
                if (hit)
                    return Clock::now();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(c_))
                return std::nullopt;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // Drops the events that came in (creations, maps, ...).
    void Drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
            std::free(e);
    }
    const std::vector<xcb_window_t>& clients() const { return clients_; }

  private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    void PublishClients() {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_->root, client_list_, XCB_ATOM_WINDOW,
                            32, static_cast<uint32_t>(clients_.size()), clients_.data());
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* root_ = nullptr;
    xcb_atom_t client_list_ = 0, close_window_ = 0, net_name_ = 0, utf8_ = 0, protocols_ = 0,
               delete_ = 0;
    std::vector<xcb_window_t> clients_;
};

struct Stage {
    Desktop desktop{false};
    TempDir dir;
    std::optional<DesktopSide> side;
    std::vector<xcb_window_t> background;
    std::unique_ptr<PipedChild> blocker;
    std::unique_ptr<PipedChild> watcher;
    std::string why_not;

    Stage() {
        if (!desktop.ready()) {
            why_not = desktop.why_not();
            return;
        }
        std::string list;
        for (int i = 0; i < kEntries - 1; ++i)
            list += "special offer " + std::to_string(i) + "%\n";
        list += "free cruise%\n";
        dir.Write("PopUps.dat", list);
        LockFile::Create(kPopupsLockName, dir.path());
        side.emplace(desktop.display());
        if (!side->ok()) {
            why_not = "no connection to " + desktop.display();
            return;
        }
        for (int i = 0; i < kWindows; ++i)
            background.push_back(side->Open("Document " + std::to_string(i) + " - Editor"));
        side->Sync();
        ChildOptions env;
        env.env = desktop.env();
        blocker = std::make_unique<PipedChild>(
            std::vector<std::string>{CV_BENCH_BIN_DIR "/bench_popup_blocker", dir.path(),
                                     dir.path()},
            env);
        watcher = std::make_unique<PipedChild>(
            std::vector<std::string>{CV_BENCH_BIN_DIR "/bench_client_list_watcher"}, env);
        if (!blocker->output().WaitFor("ready " + std::to_string(kEntries) + "\n") ||
            !watcher->output().WaitFor("ready " + std::to_string(kWindows) + "\n")) {
            why_not = "the programs did not start: " + blocker->output().Text() +
                      watcher->output().Text();
            return;
        }
        side->Drain();
    }
    bool ready() const { return why_not.empty(); }
};

Stage& TheStage() {
    static Stage stage;
    return stage;
}

void CloseRequest(benchmark::State& state) {
    Stage& s = TheStage();
    if (!s.ready()) {
        state.SkipWithError(s.why_not.c_str());
        return;
    }
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const xcb_window_t w =
            s.side->Open("FREE CRUISE for you, today only #" + std::to_string(n++));
        const auto shown = Clock::now();
        auto asked = s.side->WaitCloseRequest(w, std::chrono::seconds(5));
        if (!asked) {
            state.SkipWithError("no close request within 5 s");
            break;
        }
        const double seconds = std::chrono::duration<double>(*asked - shown).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1e3);
        s.side->Close(w);
        s.side->Sync();
        s.side->Drain();
    }
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(CloseRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

enum Activity { kQuiet, kClientList, kTitles };

void IdleCost(benchmark::State& state) {
    Stage& s = TheStage();
    if (!s.ready()) {
        state.SkipWithError(s.why_not.c_str());
        return;
    }
    const auto activity = static_cast<Activity>(state.range(0));
    const auto step = std::chrono::milliseconds(10);
    uint64_t blocker_ns = 0, watcher_ns = 0;
    double wall = 0;
    int n = 0;
    for (auto _ : state) {
        const uint64_t b0 = ProcessorTime(s.blocker->pid());
        const uint64_t w0 = ProcessorTime(s.watcher->pid());
        const auto start = Clock::now();
        std::optional<xcb_window_t> extra;
        for (auto next = start + step; next <= start + std::chrono::seconds(1); next += step) {
            if (activity == kClientList) {
                if (extra) {
                    s.side->Close(*extra);
                    extra.reset();
                } else {
                    extra = s.side->Open("Terminal " + std::to_string(n++));
                }
            } else if (activity == kTitles) {
                const xcb_window_t w = s.background[static_cast<size_t>(n % kWindows)];
                s.side->SetTitle(w, "Document " + std::to_string(n++) + " - Editor");
                s.side->Flush();
            }
            std::this_thread::sleep_until(next);
            s.side->Drain();
        }
        if (extra)
            s.side->Close(*extra);
        s.side->Sync();
        // Both have had time to handle the last change before the reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        blocker_ns += ProcessorTime(s.blocker->pid()) - b0;
        watcher_ns += ProcessorTime(s.watcher->pid()) - w0;
        s.side->Drain();
    }
    state.counters["blocker_share_%"] = 100.0 * static_cast<double>(blocker_ns) * 1e-9 / wall;
    state.counters["watcher_share_%"] = 100.0 * static_cast<double>(watcher_ns) * 1e-9 / wall;
    state.counters["blocker_us"] = static_cast<double>(blocker_ns) * 1e-3 / state.iterations();
    state.counters["watcher_us"] = static_cast<double>(watcher_ns) * 1e-3 / state.iterations();
    if (watcher_ns > 0)
        state.counters["blocker/watcher"] =
            static_cast<double>(blocker_ns) / static_cast<double>(watcher_ns);
}
BENCHMARK(IdleCost)
    ->ArgName("activity")
    ->Arg(kQuiet)
    ->Arg(kClientList)
    ->Arg(kTitles)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cv::test

BENCHMARK_MAIN();
