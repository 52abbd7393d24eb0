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
#include <thread>

#include "capture/capture_session.h"
#include "tests/capture/veth_namespace.h"
#include "tests/support/process_stats.h"

using cv::test::VethNamespace;
using namespace cv::capture;

namespace {

// Sends `rate` frames a second for `seconds` from the peer.
void Send(int rate, int seconds) {
    VethNamespace::SendPaced(
        VethNamespace::kPeer,
        {VethNamespace::Frame(VethNamespace::kPeerAddress, VethNamespace::kLocalAddress)}, rate,
        seconds);
}

// The processor time of this process's threads and of the helper it
// started, if any.
double PathSeconds() {
    double seconds = cv::test::ProcessCpuSeconds(getpid());
    for (pid_t helper : cv::test::ChildrenNamed(getpid(), kHelperName))
        seconds += cv::test::ProcessCpuSeconds(helper);
    return seconds;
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
    double cpu0 = PathSeconds();
    std::thread sender([&] { Send(rate, seconds); });
    // Each second as the meter gives it (the counts before each second of
    // capture time, asked 300 ms after it turned) against the kernel's
    // counter read as the second turns.
    // Read on time even on a loaded machine.
    sched_param fifo{};
    fifo.sched_priority = 50;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    int64_t second = time(nullptr) + 1;
    uint64_t kp = 0;
    uint32_t mp = 0;
    for (int i = 0; i < seconds + 2; ++i, ++second) {
        timespec at{second, 0};
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
        uint64_t k = VethNamespace::Statistics(VethNamespace::kLocal).rx;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        uint32_t m = s->CountsBefore(second).total;
        if (i > 0 && k - kp > 1000) {
            double diff = 100.0 *
                          std::abs(static_cast<double>(k - kp) - static_cast<double>(m - mp)) /
                          static_cast<double>(k - kp);
            r.worst_second = std::max(r.worst_second, diff);
        }
        kp = k;
        mp = m;
    }
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.kernel = VethNamespace::Statistics(VethNamespace::kLocal).rx - k0;
    r.meter = s->counts().total.load() - m0;
    r.dropped = s->dropped();
    // The sender's thread has ended: it is in neither figure.
    r.cpu = PathSeconds() - cpu0;
    s->Stop();
    return r;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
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
            double cpu0 = PathSeconds();
            std::thread loop([&] {
                while (!stop)
                    pcap_dispatch(
                        p, -1,
                        [](u_char* u, const pcap_pkthdr*, const u_char*) {
                            ++*reinterpret_cast<uint64_t*>(u);
                        },
                        reinterpret_cast<u_char*>(&count));
            });
            std::thread sender([&] { Send(rate, seconds); });
            sender.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Measured as the meter is: this process's running threads, the
            // ended sender not among them.
            double cpu = PathSeconds() - cpu0;
            stop = true;
            pcap_breakloop(p);
            loop.join();
            pcap_stat st{};
            pcap_stats(p, &st);
            std::printf(
                "rate %d bare loop: %llu frames, dropped %u, capture cpu %.3f s (%.1f %%)\n", rate,
                static_cast<unsigned long long>(count), st.ps_drop, cpu, 100.0 * cpu / seconds);
            pcap_close(p);
        }
        for (CapturePath path : {CapturePath::kDirect, CapturePath::kHelper}) {
            Result r = RunMeter(rate, seconds, path);
            std::printf(
                "rate %d %s: kernel %llu meter %llu (%.4f %%), worst second %.3f %%, "
                "dropped %u, capture path cpu %.3f s (%.1f %%)\n",
                rate, path == CapturePath::kDirect ? "direct" : "helper",
                static_cast<unsigned long long>(r.kernel), static_cast<unsigned long long>(r.meter),
                r.kernel ? 100.0 * (static_cast<double>(r.kernel) - static_cast<double>(r.meter)) /
                               static_cast<double>(r.kernel)
                         : 0.0,
                r.worst_second, r.dropped, r.cpu, 100.0 * r.cpu / seconds);
        }
    }
}
