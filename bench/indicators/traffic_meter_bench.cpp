// The traffic meter's accuracy and cost on a veth pair in a namespace of
// its own (root): frames sent at a fixed rate into cvcap0 from its peer;
// each second the meter's counts against the kernel's interface counters,
// and the capture path's processor time against a bare libpcap counting
// loop over the same traffic. Prints one line per rate and path.
#include <pcap/pcap.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/capture_session.h"
#include "tests/capture/veth_namespace.h"

using cv::test::VethNamespace;
using namespace cv::capture;

namespace {

double ThreadSeconds(clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream f(text.substr(close + 2));
    std::string s;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15; ++i) {
        f >> s;
        if (i == 14) ut = std::stoull(s);
        if (i == 15) st = std::stoull(s);
    }
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sends `rate` frames a second for `seconds`, in 1 ms batches.
double Send(int rate, int seconds, std::atomic<bool>& done) {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    double c0 = ThreadSeconds(clock);
    int fd = VethNamespace::RawSocket(VethNamespace::kPeer, true);
    auto frame = VethNamespace::Frame(VethNamespace::kPeerAddress, VethNamespace::kLocalAddress);
    auto start = std::chrono::steady_clock::now();
    long sent = 0;
    const long total = static_cast<long>(rate) * seconds;
    while (sent < total) {
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long due = std::min(total, static_cast<long>(elapsed * rate));
        while (sent < due) {
            if (send(fd, frame.data(), frame.size(), 0) > 0)
                ++sent;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
    done = true;
    return ThreadSeconds(clock) - c0;
}

// The helper this process started, if any.
pid_t HelperChild() {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "cv_capture")
            continue;
        std::ifstream st(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(st)), {});
        size_t close = text.rfind(')');
        std::istringstream f(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        f >> state >> ppid;
        if (ppid == getpid())
            return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return -1;
}

struct Result {
    uint64_t kernel = 0, meter = 0;
    double worst_second = 0;  // largest per-second difference, percent
    uint32_t dropped = 0;
    double cpu = 0;
};

Result RunMeter(int rate, int seconds, CapturePath path) {
    HelperRequest request;
    request.device = VethNamespace::kLocal;
    request.local_address = VethNamespace::kLocalAddress;
    SessionOptions options;
    options.path = path;
    options.helper_path = std::string(CV_BENCH_DIST_DIR) + "/cv_capture";
    std::string error;
    auto s = CaptureSession::Start(request, {}, options, &error);
    Result r;
    if (!s) {
        std::fprintf(stderr, "no capture: %s\n", error.c_str());
        return r;
    }
    uint64_t k0 = VethNamespace::Statistics(VethNamespace::kLocal).rx;
    uint32_t m0 = s->counts().total.load();
    pid_t helper = HelperChild();
    double cpu0 = ProcessSeconds(getpid()) + (helper > 0 ? ProcessSeconds(helper) : 0);
    std::atomic<bool> done{false};
    double sender_cpu = 0;
    std::thread sender([&] { sender_cpu = Send(rate, seconds, done); });
    double sender_cpu0 = 0;
    uint64_t kp = k0;
    uint32_t mp = m0;
    for (int i = 0; i < seconds + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint64_t k = VethNamespace::Statistics(VethNamespace::kLocal).rx;
        uint32_t m = s->counts().total.load();
        if (k - kp > 1000) {
            double diff = 100.0 * std::abs(static_cast<double>(k - kp) - static_cast<double>(m - mp)) /
                          static_cast<double>(k - kp);
            r.worst_second = std::max(r.worst_second, diff);
        }
        kp = k;
        mp = m;
    }
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)sender_cpu0;
    r.kernel = VethNamespace::Statistics(VethNamespace::kLocal).rx - k0;
    r.meter = s->counts().total.load() - m0;
    r.dropped = s->dropped();
    r.cpu = ProcessSeconds(getpid()) + (helper > 0 ? ProcessSeconds(helper) : 0) - cpu0 -
            sender_cpu;
    s->Stop();
    return r;
}

}  // namespace

int main() {
    VethNamespace ns;
    if (!ns.ready()) {
        std::printf("skipped: %s\n", ns.why().c_str());
        return 0;
    }
    const int seconds = 5;
    for (int rate : {100000, 500000}) {
        // The bare loop: pcap_dispatch counting into an integer, same traffic.
        {
            char err[PCAP_ERRBUF_SIZE];
            pcap_t* p = pcap_create(VethNamespace::kLocal, err);
            pcap_set_snaplen(p, 65536);
            pcap_set_promisc(p, 1);
            pcap_set_timeout(p, 100);
            pcap_set_buffer_size(p, 16 << 20);
            pcap_activate(p);
            std::atomic<bool> stop{false};
            uint64_t count = 0;
            clockid_t clock{};
            double cpu = 0;
            std::thread loop([&] {
                pthread_getcpuclockid(pthread_self(), &clock);
                double c0 = ThreadSeconds(clock);
                while (!stop)
                    pcap_dispatch(p, -1, [](u_char* u, const pcap_pkthdr*, const u_char*) {
                        ++*reinterpret_cast<uint64_t*>(u);
                    }, reinterpret_cast<u_char*>(&count));
                cpu = ThreadSeconds(clock) - c0;
            });
            std::atomic<bool> done{false};
            Send(rate, seconds, done);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop = true;
            pcap_breakloop(p);
            loop.join();
            pcap_stat st{};
            pcap_stats(p, &st);
            std::printf("rate %d bare loop: %llu frames, dropped %u, capture cpu %.3f s (%.1f %%)\n",
                        rate, static_cast<unsigned long long>(count), st.ps_drop, cpu,
                        100.0 * cpu / seconds);
            pcap_close(p);
        }
        for (CapturePath path : {CapturePath::kDirect, CapturePath::kHelper}) {
            Result r = RunMeter(rate, seconds, path);
            std::printf("rate %d %s: kernel %llu meter %llu (%.4f %%), worst second %.3f %%, "
                        "dropped %u, capture path cpu %.3f s (%.1f %%)\n",
                        rate, path == CapturePath::kDirect ? "direct" : "helper",
                        static_cast<unsigned long long>(r.kernel),
                        static_cast<unsigned long long>(r.meter),
                        r.kernel ? 100.0 * (static_cast<double>(r.kernel) - static_cast<double>(r.meter)) /
                                       static_cast<double>(r.kernel)
                                 : 0.0,
                        r.worst_second, r.dropped, r.cpu, 100.0 * r.cpu / seconds);
        }
    }
}
