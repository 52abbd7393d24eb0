// A loopback TCP stream's throughput in a network namespace of its own, with
// the daemon's packet hook installed (control device open) and without it:
// between two sockets of this process to 127.0.0.1, and (tracked) from a
// program under cv_run to 127.0.0.2, a connection the driver tracks, whose
// packets the check looks at.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "common/object_names.h"
#include "platform/driver_device.h"
#include "platform/unique_fd.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/driver/host/driver_client.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Moves only the calling thread into a new network namespace; threads and children it starts later
// inherit it. The old namespace stays open in saved for the setns at the end of the benchmark.
bool EnterNewNetns(UniqueFd& saved) {
    // Opened before unshare, after which the same path would name the new namespace.
    saved.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!saved || ::unshare(CLONE_NEWNET) != 0)
        return false;
    // Created after unshare, because a socket belongs to the namespace it was made in. It serves
    // only as a handle for the interface requests.
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (!s || ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags |= IFF_UP;
    return ::ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

void BM_LoopbackStream(benchmark::State& state) {
    const bool hook = state.range(0) != 0;
    // Tracked implies hook, so control is open wherever the tracked branches dereference it.
    const bool tracked = state.range(0) == 2;
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for a network namespace and the packet hook");
        return;
    }
    UniqueFd saved;
    if (!EnterNewNetns(saved)) {
        state.SkipWithError("no network namespace");
        return;
    }
    {
        // The locals of this block are destroyed in reverse order, the device before the daemon
        // and the folder last, all before setns takes the thread back.
        test::TempDir dir;
        test::DaemonProcess daemon(dir.path(), /*shared_netns=*/true);
        std::unique_ptr<DriverDevice> control;
        if (hook)
            control = DriverDevice::Open(kControlDeviceName, nullptr, dir.path());
        // Without the hook only the daemon's readiness counts. With it, the log line is waited
        // for, so the timing cannot start before the hook is in place.
        if (!daemon.ready() ||
            (hook && (!control || !daemon.WaitForLine("packet hook installed")))) {
            state.SkipWithError("the daemon or its hook did not start");
        } else {
            UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(tracked ? INADDR_ANY : INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            ::listen(listener.get(), 1);
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
            std::atomic<bool> done{false};
            std::thread names;
            std::optional<test::ChildProcess> program;
            UniqueFd sender, receiver;
            if (tracked) {
                // The driver names the program (its connect asks) and tracks the connection.
                names = std::thread([&] {
                    // Needs its own thread, since this one blocks in accept until the program has
                    // connected.
                    while (!done.load()) {
                        test::AnswerNameRequests(*control);
                        ::usleep(2000);
                    }
                });
                // Bash opens the connection as descriptor 3, then exec turns it into cat, which
                // writes zeros until it is killed.
                program.emplace(test::ChildProcess::Spawn(
                    {std::string(CV_TEST_DIST_DIR) + "/cv_run", "/bin/bash", "-c",
                     "exec 3<>/dev/tcp/127.0.0.2/" + std::to_string(ntohs(addr.sin_port)) +
                         " && exec cat /dev/zero >&3"},
                    {"CV_DRIVER_DIR=" + dir.path()}));
            } else {
                // One thread can connect first and accept afterwards, as the kernel completes the
                // handshake in the listen queue.
                sender.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                ::connect(sender.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            }
            receiver.reset(::accept(listener.get(), nullptr, nullptr));
            std::vector<char> chunk(1 << 20, 'x');
            std::thread sink;
            // Here this process holds both ends: with nobody reading, the writes would block once
            // the socket buffers were full.
            if (!tracked) {
                sink = std::thread([&] {
                    std::vector<char> buf(1 << 20);
                    while (::read(receiver.get(), buf.data(), buf.size()) > 0) {
                    }
                });
            }
            int64_t bytes = 0;
            for (auto _ : state) {
                // One iteration moves 1 MiB in as many calls as it takes. If a first write takes
                // 300000 of the 1048576 bytes, the next starts at offset 300000 with 748576 left.
                size_t left = chunk.size();
                while (left > 0) {
                    ssize_t w =
                        tracked ? ::read(receiver.get(), chunk.data(), left)
                                : ::write(sender.get(), chunk.data() + chunk.size() - left, left);
                    // An end of stream or an error cuts the iteration short, and only the bytes
                    // moved so far are added.
                    if (w <= 0)
                        break;
                    left -= static_cast<size_t>(w);
                }
                bytes += static_cast<int64_t>(chunk.size() - left);
            }
            // The name requests are answered until the program is gone; only then is done set,
            // which lets the join return.
            if (tracked) {
                program->Kill(SIGKILL);
                program->Wait();
                done = true;
                names.join();
            } else {
                ::shutdown(sender.get(), SHUT_WR);
                // The shutdown before this makes the sink's read return 0; without it the join
                // would wait forever.
                sink.join();
            }
            state.SetBytesProcessed(bytes);
        }
    }
    ::setns(saved.get(), CLONE_NEWNET);
}
// hook: 0 none, 1 installed, 2 installed and the stream tracked.
BENCHMARK(BM_LoopbackStream)->Arg(0)->Arg(1)->Arg(2)->ArgName("hook")->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace cv
