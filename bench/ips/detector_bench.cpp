// The intrusion detector's throughput and cost.
//
// From a file: a capture of mixed traffic (made here) through the detector
// on one core, packets inspected a second.
//
// Live (root): the same mix at 100,000 frames a second into a veth pair in
// a namespace of its own; the processor share of the protection run
// (direct, and through the helper) against bare libpcap loops that only
// count, without a filter and with the run's filter, over the same traffic
// in the same run; and the drops the kernel reports.
#include <pcap/pcap.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/helper_protocol.h"
#include "common/object_names.h"
#include "outside/cv_ips/capture.h"
#include "outside/cv_ips/protection.h"
#include "platform/lock_file.h"
#include "platform/unique_fd.h"
#include "tests/capture/veth_namespace.h"
#include "tests/outside/cv_ips/ipv4_frames.h"
#include "tests/support/process_stats.h"
#include "tests/support/temp_dir.h"

using namespace cv;
using namespace cv::ips;
using frames::Frame;
using frames::Ip;
using test::VethNamespace;

namespace {

// Main puts this same address on cvcap0, and the file run names it as the local one, so both
// halves have the same local end.
constexpr uint32_t kLocal = Ip(10, 9, 0, 1);

// A day's desktop traffic, roughly: mostly established TCP both ways, with
// connection attempts, scans, name lookups, pings, the odd clear-text login.
std::vector<Frame> MixedTraffic(size_t count, int64_t start_sec) {
    // The fixed seed makes every call of one build yield the same frames, so the runs compare over
    // equal traffic.
    std::mt19937 random(7);
    std::vector<Frame> out;
    out.reserve(count);
    const std::string data(400, 'x');
    for (size_t i = 0; i < count; ++i) {
        // Each block of 100,000 frames shares one second: frame 250,000 gets start_sec + 2.
        // WriteCapture relies on the same block size for its microseconds.
        int64_t sec = start_sec + static_cast<int64_t>(i / 100000);
        uint32_t remote =
            Ip(172, 16, static_cast<int>(random() % 64), static_cast<int>(random() % 250) + 1);
        uint16_t eph = static_cast<uint16_t>(32768 + random() % 28000);
        // The bounds below are cumulative percentages. A kind of 59 fails the first test and
        // passes the second, so outgoing ACKs get 60 - 35 = 25 % of the frames.
        int kind = static_cast<int>(random() % 100);
        if (kind < 35) {
            out.push_back({sec, remote, kLocal, 6, 443, eph, tcp::kAck | tcp::kPsh, data});
        } else if (kind < 60) {
            out.push_back({sec, kLocal, remote, 6, eph, 443, tcp::kAck});
        } else if (kind < 75) {
            uint16_t port = static_cast<uint16_t>(random() % 1024 + 1);
            out.push_back({sec, remote, kLocal, 6, eph, port, tcp::kSyn});
        } else if (kind < 80) {
            out.push_back({sec, kLocal, remote, 6, eph, 80, tcp::kSyn});
        } else if (kind < 88) {
            out.push_back({sec, remote, kLocal, 17, 53, eph, 0, std::string(60, 'd')});
        } else if (kind < 91) {
            out.push_back({sec, remote, kLocal, 17, eph, 137, 0, std::string(50, 'n')});
        } else if (kind < 95) {
            // ICMP has no ports, hence the zeros; the 8, the echo request type, goes where the TCP
            // frames carry their flags.
            out.push_back({sec, remote, kLocal, 1, 0, 0, 8});
        } else if (kind < 97) {
            out.push_back(
                {sec, remote, kLocal, 6, eph, 443, static_cast<uint8_t>(tcp::kFin | tcp::kAck)});
        } else if (kind < 98) {
            out.push_back(
                {sec, kLocal, remote, 6, eph, 110, tcp::kAck | tcp::kPsh, "PASS secret\r\n"});
        } else {
            // Either no flags at all or a lone FIN, as null and FIN scans send; the port is from 1
            // to 65000.
            out.push_back({sec, remote, kLocal, 6, eph, static_cast<uint16_t>(random() % 65000 + 1),
                           static_cast<uint8_t>(random() % 2 ? 0 : tcp::kFin)});
        }
    }
    return out;
}

// Writes the frames as an Ethernet capture. The dead handle opens no device and only supplies the
// link type and snapshot length for the file header.
std::string WriteCapture(const std::string& path, const std::vector<Frame>& traffic) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    for (size_t i = 0; i < traffic.size(); ++i) {
        std::string bytes = frames::Build(traffic[i]);
        pcap_pkthdr h{};
        h.ts.tv_sec = traffic[i].sec;
        // Frames are 10 µs apart. Frame 250,000 gets 50,000 * 10 = 500,000 µs, and the highest
        // value is 999,990, so the field stays below one second and time never runs backwards.
        h.ts.tv_usec = static_cast<suseconds_t>(i % 100000 * 10);
        h.caplen = h.len = static_cast<bpf_u_int32>(bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &h,
                  reinterpret_cast<const u_char*>(bytes.data()));
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return path;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the calling thread alone, so both readings of a difference must be taken on
// the thread being measured.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void FromFile(const test::TempDir& dir) {
    constexpr size_t kPackets = 2000000;
    std::string path = WriteCapture(dir.File("mixed.pcap"), MixedTraffic(kPackets, 1797631200));
    // Pins this thread to the processor it is on. Threads started from here on inherit the mask,
    // which keeps the figure to one core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    SecurityLog log(dir.File("security.log"), dir.path());
    for (int level : {1, 2, 3}) {
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            std::string error;
            // The clock covers reading the file as well as inspecting it; making the traffic and
            // writing the capture are already done.
            double t0 = Now();
            if (!InspectCaptureFile(path, level, {kLocal}, log, error)) {
                std::printf("file: %s\n", error.c_str());
                return;
            }
            best = std::max(best, static_cast<double>(kPackets) / (Now() - t0));
        }
        std::printf("file, level %d: %.0f packets/s on one core (best of 3, %zu packets)\n", level,
                    best, kPackets);
    }
    // Lifts the pinning, since the threads of the live part would inherit it. Naming processors
    // the machine lacks does no harm: the kernel keeps those that exist.
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int i = 0; i < CPU_SETSIZE; ++i)
        CPU_SET(i, &all);
    sched_setaffinity(0, sizeof all, &all);
}

// The same mix as Ethernet frames from the peer, for the wire.
std::vector<std::vector<uint8_t>> WireFrames() {
    std::vector<std::vector<uint8_t>> out;
    // The start second is irrelevant here, as only the built bytes are kept. At kRate, 8192 frames
    // are about 82 ms of traffic.
    for (const Frame& f : MixedTraffic(8192, 0)) {
        std::string bytes = frames::Build(f);
        // To a MAC address nobody has: the stack drops them without a reply.
        const uint8_t nobody[6] = {0x02, 0, 0, 0, 0, 0x99};
        std::copy(nobody, nobody + 6, bytes.begin());
        // Bytes 6 to 11 are the source address; a first byte of 0x02 marks it as unicast and
        // locally administered.
        bytes[6] = 0x02;
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

constexpr int kRate = 100000;
// Also the divisor of the printed shares: 0.25 s of processor time over 5 s is 5 %.
constexpr int kSeconds = 5;

void Send(const std::vector<std::vector<uint8_t>>& wire) {
    VethNamespace::SendPaced(VethNamespace::kPeer, wire, kRate, kSeconds);
}

// A loop that only counts, on the run's device and capture settings.
void BareLoop(const std::vector<std::vector<uint8_t>>& wire, const std::string& filter) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_create("any", err);
    // libpcap accepts these settings only between pcap_create and pcap_activate. Compiling the
    // filter has to wait until after activation, when the link type is known.
    pcap_set_snaplen(p, 2048);
    pcap_set_timeout(p, 100);
    pcap_set_buffer_size(p, 16 << 20);
    pcap_activate(p);
    if (!filter.empty()) {
        bpf_program program{};
        pcap_compile(p, &program, capture::FilterExpression(filter)->c_str(), 1,
                     PCAP_NETMASK_UNKNOWN);
        pcap_setfilter(p, &program);
        pcap_freecode(&program);
    }
    std::atomic<bool> stop{false};
    // Plain variables suffice for count and cpu: the loop's thread writes them, and they are read
    // only after the join.
    uint64_t count = 0;
    double cpu = 0;
    std::thread loop([&] {
        double c0 = ThreadSeconds();
        // With -1 each dispatch handles one bufferful and returns, so the flag is looked at again
        // between buffers.
        while (!stop)
            pcap_dispatch(
                p, -1,
                [](u_char* u, const pcap_pkthdr*, const u_char*) {
                    ++*reinterpret_cast<uint64_t*>(u);
                },
                reinterpret_cast<u_char*>(&count));
        cpu = ThreadSeconds() - c0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Send(wire);
    // Longer than the 100 ms read timeout, so that the last buffered packets are still counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The flag is set before the break, so a dispatch that the break ends finds it set and the
    // loop does not go round again.
    stop = true;
    pcap_breakloop(p);
    loop.join();
    pcap_stat st{};
    // Read after the join, when no other thread uses the handle, and before the close, which frees
    // it.
    pcap_stats(p, &st);
    std::printf("live, bare loop%s: %llu packets counted, dropped %u, cpu %.3f s (%.1f %%)\n",
                filter.empty() ? "" : (" with filter " + filter).c_str(),
                static_cast<unsigned long long>(count), st.ps_drop, cpu, 100.0 * cpu / kSeconds);
    pcap_close(p);
}

// The threads of this process and the helper it started, if any.
double RunSeconds() {
    double seconds = test::ProcessCpuSeconds(getpid());
    for (pid_t helper : test::ChildrenNamed(getpid(), capture::kHelperName))
        seconds += test::ProcessCpuSeconds(helper);
    return seconds;
}

void Protection(const std::vector<std::vector<uint8_t>>& wire, const test::TempDir& dir,
                capture::CapturePath path) {
    ProtectionOptions options;
    options.level = 3;
    options.log_path = dir.File("live.log");
    options.lock_dir = dir.path();
    options.capture.path = path;
    options.capture.helper_path = std::string(CV_BENCH_DIST_DIR) + "/" + capture::kHelperName;
    ProtectionStats stats;
    // The run writes through this pointer from its own thread, so stats must outlive the run and
    // is read only after the join.
    options.stats = &stats;
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    int code = -1;
    std::string error;
    std::thread run([&] { code = RunProtection(options, stop.get(), error); });
    // Gives the run time to start, the helper included, so that start-up stays out of the first
    // reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double c0 = RunSeconds();
    // A thread of its own although it is joined at once: sent from this thread, the frames would
    // add their cost to a thread that both readings include.
    std::thread sender([&] { Send(wire); });
    sender.join();
    // Through the helper the drops are told once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double cpu = RunSeconds() - c0;  // the sender's thread has ended: in neither figure
    // An eventfd takes writes of eight bytes; a nonzero value makes it readable, which tells the
    // run to stop. It comes after the second reading, so shutdown is not measured.
    uint64_t one = 1;
    if (write(stop.get(), &one, sizeof one) != sizeof one)
        std::perror("stop");
    run.join();
    std::printf(
        "live, detector %s: code %d %s, %llu packets inspected, dropped %u, cpu %.3f s "
        "(%.1f %%)\n",
        path == capture::CapturePath::kDirect ? "direct" : "through the helper", code,
        error.c_str(), static_cast<unsigned long long>(stats.inspected), stats.dropped, cpu,
        100.0 * cpu / kSeconds);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
    test::TempDir dir;
    // The lock is created first, in the folder that both the file run's log and the live runs'
    // lock_dir name.
    LockFile::Create(kSecurityLockName, dir.path());
    FromFile(dir);

    // The file figures are out by now, so a machine that cannot make the namespace still gives
    // them and exits with 0.
    VethNamespace ns;
    if (!ns.ready()) {
        std::printf("live: skipped: %s\n", ns.why().c_str());
        return 0;
    }
    if (std::system("ip link set lo up && ip addr add 10.9.0.1/24 dev cvcap0") != 0)
        std::printf("live: the address could not be set\n");
    auto wire = WireFrames();
    std::printf("live: %d frames/s for %d s\n", kRate, kSeconds);
    // The bare loops give the floor: the first for capturing alone, the second with the run's
    // filter added. The detector's two figures are read against them.
    BareLoop(wire, "");
    BareLoop(wire, "intrusion");
    Protection(wire, dir, capture::CapturePath::kDirect);
    Protection(wire, dir, capture::CapturePath::kHelper);
}
