// The seccomp supervision's own floors: loopback connections bare and
// against a floor of our own, one trapped call under cv_run (the driver
// in this process deciding, its start-up rule allowing and logging) and its
// floor (minimal notification loops: a connect performed as the supervisor's
// rule wants it, a trapped getppid answered at once), and reads of a
// regular file and of a pipe, bare and under cv_run. The whole firewall's
// costs (daemon, session, packet hook) are bench/session/supervised_bench's.
// As root the bench runs in a network namespace of its own.
//
// Each case runs a client process (this executable with --client) for a
// fixed count and reports the time the client measured itself.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ioctl_codes.h"
#include "common/sid.h"
#include "driver/daemon/receive_rules.h"
#include "driver/driver_entry.h"
#include "driver/driver_host.h"
#include "driver/kernel/io_manager.h"
#include "driver/seccomp/datagram/datagram_guard.h"
#include "driver/seccomp/listener/notify_listener.h"
#include "driver/seccomp/seccomp_provider.h"
#include "driver/state/driver_state.h"

namespace {

using namespace cv;
using namespace cv::seccomp;
using Clock = std::chrono::steady_clock;

// Set at the top of main, before a case can run. Under cv_run or ip another program starts the
// client, and there "/proc/self/exe" would name that program, so the resolved path is what goes
// into argv.
std::string g_self;

int64_t Elapsed(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// Port 0 makes bind pick a free port, which the callers that bind then read back with getsockname.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// --client MODE PORT COUNT: prints the nanoseconds COUNT operations took.
int Client(const std::string& mode, uint16_t port, int count) {
    sockaddr_in to = Loopback(port);
    auto t0 = Clock::now();
    if (mode == "connect") {
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                return 1;
            close(fd);
        }
    } else if (mode == "trap") {
        // A trapped call the supervisor hands back to the kernel.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int i = 0; i < count; ++i)
            listen(fd, 1);
    } else if (mode == "connect-self") {
        // Its own accepting server on loopback (a network namespace of its own).
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 4096);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        std::thread acceptor([l] {
            for (;;) {
                int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                close(c);
            }
        });
        t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return 1;
            close(fd);
        }
        int64_t ns = Elapsed(t0);
        shutdown(l, SHUT_RDWR);
        acceptor.join();
        std::printf("%lld\n", static_cast<long long>(ns));
        std::fflush(stdout);
        return 0;
    } else if (mode == "read-file" || mode == "read-pipe") {
        // 64-byte reads: of a file (from its start again every 1024), or
        // of what was just written to a pipe.
        char buf[64] = {};
        int fds[2];
        bool file = mode == "read-file";
        if (file) {
            char path[] = "/tmp/cv_bench_read_XXXXXX";
            fds[0] = mkstemp(path);
            unlink(path);
            std::vector<char> data(64 * 1024, 'x');
            if (fds[0] < 0 || write(fds[0], data.data(), data.size()) != ssize_t(data.size()))
                return 1;
        } else if (pipe(fds) != 0) {
            return 1;
        }
        t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (file && i % 1024 == 0)
                lseek(fds[0], 0, SEEK_SET);
            if (!file && write(fds[1], buf, sizeof buf) != sizeof buf)
                return 1;
            if (read(fds[0], buf, sizeof buf) != sizeof buf)
                return 1;
        }
    } else if (mode == "getppid") {
        for (int i = 0; i < count; ++i)
            syscall(SYS_getppid);
    } else {
        return 2;
    }
    std::printf("%lld\n", static_cast<long long>(Elapsed(t0)));
    std::fflush(stdout);
    return 0;
}

// Runs argv with stdout read back; the number it printed, or -1.
int64_t RunForTime(const std::vector<std::string>& argv, const std::string& env = "") {
    int p[2];
    // Close-on-exec keeps both pipe ends out of the program started below; the copy that dup2
    // makes on stdout does not inherit the flag and survives the exec.
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        // Set in the child alone, so the benchmark's own environment stays as it was. putenv keeps
        // the pointer and makes no copy, so the string has to live until the exec.
        if (!env.empty())
            putenv(const_cast<char*>(env.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path. If it fails, _exit leaves without
        // running the parent's exit handlers or flushing its copied stdio buffers.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // output.
    close(p[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    // Reading to the end comes before waitpid, so a child cannot get stuck on a full pipe while
    // the parent waits for it to exit.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal, a nonzero status or no output gives -1, which Report takes for a failed run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
        return -1;
    return std::atoll(out.c_str());
}

// An accepting server thread on loopback.
class Servers {
  public:
    Servers() {
        tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(tcp_, 4096);
        socklen_t len = sizeof a;
        getsockname(tcp_, reinterpret_cast<sockaddr*>(&a), &len);
        tcp_port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                int c = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                close(c);
            }
        });
    }
    ~Servers() {
        shutdown(tcp_, SHUT_RDWR);
        acceptor_.join();
        close(tcp_);
    }
    uint16_t tcp_port() const { return tcp_port_; }

  private:
    int tcp_ = -1;
    uint16_t tcp_port_ = 0;
    std::thread acceptor_;
};

// Root maps to the local system SID, another uid into the SID itself: 1000 gives Sid::Make(22, {1,
// 1000}). The provider and the receive rules both use this mapping, so they agree on who a user
// is.
std::vector<uint8_t> TokenUser(uid_t uid) {
    return MakeTokenUser(uid == 0 ? SidLocalSystem() : Sid::Make(22, {1, uid}));
}

// The daemon's side: the driver (its start-up rule allows and logs
// everything) on the seccomp provider's transports, and the attach socket
// in a temporary driver object directory.
class Supervision : public drv::DriverHost {
  public:
    // The order matters: the state gets its host, and the driver object its I/O manager and
    // extension, before DriverEntry runs; the datagram guard is set before the provider starts;
    // the thread comes last, as it uses the provider's listener and the state's queue.
    Supervision() {
        char tmpl[] = "/tmp/cv_bench_XXXXXX";
        dir_ = mkdtemp(tmpl);
        state_.host = this;
        driver_.io = &io_;
        driver_.extension = &filter_driver_;
        // A failure is not reported here, just remembered, so that the destructor does not clean
        // up a driver that did not start.
        started_ = NT_SUCCESS(drv::DriverEntry(&driver_, "\\Registry\\cv_fltdvr"));
        provider_.supervisor().SetDatagramGuard(&datagrams_);
        provider_.Start(dir_, nullptr);
        thread_ = std::thread([this] {
            std::vector<uint8_t> events(kEventsBufferSize);
            while (!stop_.load()) {
                // The 20 ms timeout bounds how long a stop request goes unnoticed, and also how
                // long logged events wait when no client attaches, since the queue is drained
                // after each wake-up.
                pollfd p{provider_.attach_listener(), POLLIN, 0};
                if (poll(&p, 1, 20) > 0)
                    provider_.AcceptAttach();
                // The events are taken out and dropped, so that the log of thousands of
                // connections does not pile up in the queue.
                while (state_.queue.DrainEvents(events) > 0) {
                }
            }
        });
    }
    // The thread is joined first because it calls into the provider and the queue. The provider
    // then stops before the driver behind it is cleaned up, and the directory goes last, since
    // rmdir removes it only when empty.
    ~Supervision() override {
        stop_ = true;
        thread_.join();
        provider_.Stop();
        if (started_)
            drv::CleanUpDriver(&driver_);
        rmdir(dir_.c_str());
    }
    std::string env() const { return "CV_DRIVER_DIR=" + dir_; }

    // The driver's host callbacks do nothing here. Creating an event reports success, and setting
    // one wakes nobody, because the thread above finds the events by polling the queue.
    bool CreateNamedEvent(drv::NamedEvent) override { return true; }
    void SetNamedEvent(drv::NamedEvent) override {}
    void CloseNamedEvent(drv::NamedEvent) override {}
    void InstallPacketHook() override {}
    void RemovePacketHook() override {}

  private:
    std::string dir_;
    // The declaration order is also the construction order: provider_ takes a reference to io_,
    // and filter_driver_ one to state_, so io_ and state_ have to come first.
    kern::IoManager io_;
    SeccompProvider provider_{io_, TokenUser};
    drv::DriverState state_;
    drv::FilterDriver filter_driver_{state_};
    // The UDP sockets' receive filters, as the daemon gives them.
    DatagramGuard datagrams_{[this](pid_t pid, uid_t uid) {
        // Evaluated when the guard asks, with the driver state of that moment, for the process and
        // user it names.
        return daemon::ReceiveRulesOf(state_, pid, TokenUser(uid));
    }};
    kern::DriverObject driver_;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string CvRun() {
    return std::string(CV_BENCH_DIST_DIR) + "/cv_run";
}

// ns is the time of a whole client run. For 3000 operations in 60,000,000 ns the iteration time is
// 0.06 s, with 20,000 ns per operation and 50,000 operations per second. The counters are
// assigned, not added up, so the values shown are those of the last successful run.
void Report(benchmark::State& state, int64_t ns, int count) {
    if (ns <= 0) {
        state.SkipWithError("the client failed");
        return;
    }
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
    state.counters["ns_per_op"] = static_cast<double>(ns) / count;
    state.counters["ops_per_s"] = count * 1e9 / static_cast<double>(ns);
}

constexpr int kConnections = 3000;
constexpr int kTraps = 20000;

void BM_ConnectBare(benchmark::State& state) {
    Servers servers;
    for (auto _ : state) {
        Report(state,
               RunForTime({g_self, "--client", "connect", std::to_string(servers.tcp_port()),
                           std::to_string(kConnections)}),
               kConnections);
    }
}

// In file mode this makes 196 rewinds, at i = 0, 1024 and so on up to 199,680, too few to weigh on
// the figure.
constexpr int kReads = 200000;

void BM_Read(benchmark::State& state, const char* mode, bool supervised) {
    std::unique_ptr<Supervision> sup;
    std::vector<std::string> argv = {g_self, "--client", mode, "0", std::to_string(kReads)};
    if (supervised) {
        sup = std::make_unique<Supervision>();
        argv.insert(argv.begin(), CvRun());
    }
    for (auto _ : state)
        Report(state, RunForTime(argv, sup ? sup->env() : ""), kReads);
}
BENCHMARK_CAPTURE(BM_Read, file_bare, "read-file", false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, file_cv_run, "read-file", true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pipe_bare, "read-pipe", false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pipe_cv_run, "read-pipe", true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_TrappedCallUnderCvRun(benchmark::State& state) {
    Supervision sup;
    for (auto _ : state) {
        Report(state,
               RunForTime({CvRun(), g_self, "--client", "trap", "0", std::to_string(kTraps)},
                          sup.env()),
               kTraps);
    }
}

// A floor: a child whose `nr` calls are trapped runs the client loop `mode`;
// serve answers each call it receives (the smallest loop around it). The
// time the client measured, or -1.
template <typename Serve>
int64_t RunFloor(int nr, const std::string& mode, uint16_t port, int count, Serve serve) {
    // report carries the number of the listener descriptor from child to parent, go_pipe the
    // permission to start back to the child, and out the time the client prints.
    int report[2], go_pipe[2], out[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0 ||
        pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // From seccomp_load on, a call to nr blocks until someone answers it. The child must
        // therefore not make that call itself until the parent is serving; its steps up to Client
        // use other calls.
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, nr, 0);
        seccomp_load(ctx);
        int fd = seccomp_notify_fd(ctx);
        (void)!write(report[1], &fd, sizeof fd);
        // Without this wait the child could close the last descriptor of the listener before the
        // parent had its duplicate, and the trapped calls would then fail with ENOSYS.
        char go;
        (void)!read(go_pipe[0], &go, 1);  // the parent holds the listener
        dup2(out[1], STDOUT_FILENO);
        close(fd);
        _exit(Client(mode, port, count));
    }
    int number = -1;
    (void)!read(report[0], &number, sizeof number);
    // The number read above means something only in the child. The pidfd lets the parent duplicate
    // that descriptor into its own table, and serve uses it again to reach the client's sockets.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    UniqueFd lfd(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, number, 0)));
    NotifyListener listener(std::move(lfd));
    listener.PreferSyncWakeUp();
    char go = 1;
    (void)!write(go_pipe[1], &go, 1);
    close(out[1]);
    // Answering needs its own thread, since this one blocks reading the client's output. The poll
    // has no timeout: it returns with POLLHUP once no process uses the filter any more, which is
    // how the thread ends. A receive that yields no call goes back to the poll.
    std::thread answer([&] {
        TrappedCall call;
        for (;;) {
            pollfd p{listener.fd(), POLLIN, 0};
            if (poll(&p, 1, -1) <= 0 || (p.revents & POLLHUP) != 0)
                return;
            if (listener.Receive(&call) == ReceiveResult::kCall)
                serve(listener, call, pidfd);
        }
    });
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    // The thread uses pidfd and the listener by reference, so it must be finished before pidfd is
    // closed and the listener goes out of scope.
    answer.join();
    close(pidfd);
    close(out[0]);
    for (int fd : {report[0], report[1], go_pipe[0], go_pipe[1]})
        close(fd);
    // The exit status is not consulted: a client that fails prints nothing, and the empty text
    // gives -1.
    return text.empty() ? -1 : std::atoll(text.c_str());
}

// The floor of a trapped call: a trapped getppid answered at once.
void BM_TrappedCallFloor(benchmark::State& state) {
    for (auto _ : state) {
        // The kernel does not carry out the trapped getppid; the client gets 0 from the answer and
        // ignores it. What remains is the bare round trip to another process.
        Report(state,
               RunFloor(SYS_getppid, "getppid", 0, kTraps,
                        [](NotifyListener& l, const TrappedCall& c, int) { l.Answer(c.id, 0); }),
               kTraps);
    }
}

// The floor of a connect that keeps the supervisor's rule (the checked call
// performed on its own duplicate, with the address it copied once) and does
// nothing else: the duplicate, the copy and its validity check, the file
// flags, the connect done non-blocking and finished, the answer. No probe of
// the socket, no decision, no report.
void BM_ConnectFloor(benchmark::State& state) {
    Servers servers;
    auto serve = [](NotifyListener& l, const TrappedCall& c, int pidfd) {
        // The duplicate shares the open socket with the client's descriptor, so connecting it here
        // connects the client's socket.
        UniqueFd fd(
            static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, static_cast<int>(c.args[0]), 0)));
        sockaddr_in to{};
        iovec local{&to, sizeof to};
        iovec remote{reinterpret_cast<void*>(c.args[1]), sizeof to};
        // The validity check has to follow the copy: had the client died, its thread id could have
        // been reused and the bytes read from another process. A call still pending afterwards
        // shows they came from the caller. The connect then uses this copy, so a later change in
        // the client's memory has no effect.
        if (!fd || process_vm_readv(c.tid, &local, 1, &remote, 1, 0) != sizeof to ||
            !l.Valid(c.id)) {
            l.Answer(c.id, -EFAULT);
            return;
        }
        auto* a = reinterpret_cast<const sockaddr*>(&to);
        // The flags belong to the shared open socket and not to the duplicate, so O_NONBLOCK
        // applies to the client's descriptor too. They are put back before the answer, while the
        // client is still held in its call.
        int fl = fcntl(fd.get(), F_GETFL);
        fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK);
        int rc = connect(fd.get(), a, sizeof to);
        // On loopback the handshake is often complete by the time the first call returns
        // EINPROGRESS. The second call then collects the result, or gives EALREADY if it is still
        // under way.
        if (rc != 0 && errno == EINPROGRESS)
            rc = connect(fd.get(), a, sizeof to);
        // The listener busy with an accept: the handshake ends on its thread.
        while (rc != 0 && errno == EALREADY) {
            pollfd p{fd.get(), POLLOUT, 0};
            poll(&p, 1, -1);
            rc = connect(fd.get(), a, sizeof to);
        }
        // Saved before the fcntl below, which could overwrite errno.
        int err = rc == 0 ? 0 : errno;
        fcntl(fd.get(), F_SETFL, fl);
        // Dropped before the answer, so that the client's close that follows releases the last
        // reference and really ends the connection.
        fd.reset();
        l.Answer(c.id, -err);
    };
    for (auto _ : state) {
        Report(state, RunFloor(SYS_connect, "connect", servers.tcp_port(), kConnections, serve),
               kConnections);
    }
}

BENCHMARK(BM_ConnectBare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrappedCallFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrappedCallUnderCvRun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = "/proc/self/exe";
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        g_self.assign(path, static_cast<size_t>(n));
    if (argc >= 5 && std::strcmp(argv[1], "--client") == 0) {
        return Client(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    }
    if (geteuid() == 0 && unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "skipped: as root this needs a network namespace of its own\n");
        return 0;
    }
    // Loopback up in the new namespace.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    ioctl(s, SIOCSIFFLAGS, &lo);
    close(s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
