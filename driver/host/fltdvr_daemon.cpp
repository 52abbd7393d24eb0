/*
 * Runs the daemon from an empty directory to a clean exit. RunDaemon secures the directory and its
 * lock, builds the driver with its packet hook and socket provider, then starts the process watch
 * and the device server and joins them through callbacks. After that its own thread only polls for
 * signals and new connections, while requests run on the server's client threads. Shutting down is
 * left to scope guards and destructors, so the order in which the locals are declared is the order
 * of the shutdown reversed.
 */
#include "driver/host/fltdvr_daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "common/version.h"
#include "driver/host/device_server.h"
#include "driver/host/driver_start.h"
#include "driver/host/host_log.h"
#include "driver/host/host_services.h"
#include "driver/host/peer_credentials.h"
#include "driver/host/process_watch.h"
#include "driver/state/driver_state.h"
#include "platform/daemon_access.h"
#include "platform/lock_file.h"
#include "platform/object_dirs.h"

namespace cv::host {

namespace {

constexpr const char* kInstanceLockName = "cv_fltdvr.lock";

// Runs its function when the scope ends, however it ends.
template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    // A copy would run the function a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};

// SIGTERM and SIGINT arrive on a descriptor; every thread started later
// inherits the blocked mask.
UniqueFd TakeSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before the descriptor is made: a signal arriving in between stays pending and is
    // read from it, where an unblocked one would end the process at once.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return {};
    ::signal(SIGPIPE, SIG_IGN);
    return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
}

// The daemon's status for cvctl status, one "name: value" per line.
std::string StatusText(drv::DriverState& state, pid_t session, bool hook,
                       const std::string& interception, size_t supervised) {
    size_t chains = 0, rules = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kChainCount); ++i) {
        // Rules in inactive chains are left out: active chains of 1 and 12 rules beside an
        // inactive one of 5 give 2 chains and 13 rules.
        if (!state.chains.IsActive(i))
            continue;
        ++chains;
        rules += state.chains.RuleCount(i);
    }
    std::string text = std::string("version: ") + kProjectVersion + "\n";
    // A missing hook is reported first, whether or not a session is open; with a hook, session 0
    // means that nobody holds the control device.
    text += std::string("packet hook: ") +
            (!hook     ? "none (not root)"
             : session ? "installed"
                       : "off (no session)") +
            "\n";
    text += "session: " + (session ? "open (pid " + std::to_string(session) + ")" : "none") + "\n";
    text += "interception: " + interception + "\n";
    text += "programs supervised: " + std::to_string(supervised) + "\n";
    text += "chains active: " + std::to_string(chains) + "\n";
    // Without a session the driver holds its start-up rule alone.
    text +=
        "rules loaded: " + std::to_string(rules) + (session ? "" : " (the start-up rule)") + "\n";
    return text;
}

}  // namespace

// Returns 0 after a signal, and 1 when a start step or the poll fails. Steps that only log a
// problem, such as writing the version, do not stop the start.
int RunDaemon(const DaemonOptions& options) {
    if (!EnsureDirectory(options.dir, 0750)) {
        HostLog("cannot create the object directory %s", options.dir.c_str());
        return 1;
    }
    // A folder another user made first, or may write, could be served by them.
    std::string problem = EnsurePrivateDirectory(options.dir);
    if (!problem.empty()) {
        HostLog("refusing the object directory: %s", problem.c_str());
        return 1;
    }
    // Declared ahead of everything that serves, so it is destroyed after all of it. Holding the
    // lock is also what lets the server remove leftover sockets in this directory.
    InstanceGuard guard;
    switch (InstanceGuard::Acquire(kInstanceLockName, guard, options.dir)) {
        case InstanceGuard::Result::kAcquired:
            break;
        case InstanceGuard::Result::kAlreadyExists:
            HostLog("another cv_fltdvr serves %s", options.dir.c_str());
            return 1;
        case InstanceGuard::Result::kFailed:
            HostLog("cannot lock %s in %s", kInstanceLockName, options.dir.c_str());
            return 1;
    }
    if (options.own_dir) {
        // A folder left by a daemon of another group would lock this group out.
        struct stat st;
        // Tried only when the daemon's own user owns the directory. A uid of -1 leaves the owner
        // as it is and changes the group alone, and a failure is logged without ending the start.
        if (::stat(options.dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
            (::chown(options.dir.c_str(), static_cast<uid_t>(-1), ::getegid()) != 0 ||
             ::chmod(options.dir.c_str(), 0750) != 0)) {
            HostLog("cannot give %s to the daemon's group: %s", options.dir.c_str(),
                    std::strerror(errno));
        }
    }
    // A pidfd per named process and a thread per client: use every
    // descriptor the limits allow.
    rlimit files;
    // Raising the soft limit up to the hard one needs no privilege. If it fails, the daemon goes
    // on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    UniqueFd signals = TakeSignals();
    if (!signals) {
        HostLog("cannot take SIGTERM and SIGINT: %s", std::strerror(errno));
        return 1;
    }

    // Members in start order; the provider's transports before the driver,
    // which attaches its filters on them.
    HostedDriver driver;
    drv::DriverState& state = driver.state;
    // Stays null without privilege or without a maker. The provider and the services below get the
    // bare pointer, so the hook must be declared before them to outlive them.
    std::unique_ptr<PacketHook> hook;
    if (options.privileged && options.make_packet_hook)
        hook = options.make_packet_hook(state);
    std::unique_ptr<SocketProvider> provider =
        options.make_socket_provider(driver.io, state, hook.get());
    HostServices services(options.dir, hook.get(),
                          [&provider](uint32_t pid) { return provider->ImagePath(pid); });
    // Has to be set before the driver starts, and is cleared only after the driver has stopped.
    state.host = &services;
    NTSTATUS status = driver.Start();
    if (!NT_SUCCESS(status)) {
        HostLog("driver start failed: 0x%08X", status);
        return 1;
    }
    // From here every way out undoes what has started, last first.
    bool serving = false;  // devices and provider both started
    // Guards run in reverse: first serving ends, then the watch, then the driver. A failed driver
    // start returns above this line, so Stop is not called for it.
    ScopeExit stop_driver([&] {
        driver.Stop();
        state.host = nullptr;
        if (serving)
            HostLog("stopped");
    });

    ProcessWatch watch({[&state](uint32_t pid) { state.processes.ProcessCreated(pid); },
                        [&state, &provider](uint32_t pid) {
                            // A process the provider wants to end later keeps its record for now.
                            // The server asks the same question through KeepEnded for a process
                            // that was already gone when it was named.
                            if (!provider->EndsLater(pid))
                                state.processes.ProcessExited(pid);
                        }});
    if (!watch.Start(options.privileged)) {
        HostLog("cannot watch process lifetimes");
        return 1;
    }
    ScopeExit stop_watch([&] { watch.Stop(); });
    const uid_t own_uid = ::geteuid();
    const gid_t own_gid = ::getegid();
    DeviceServer server(state, &watch, own_uid, own_gid);
    // Applies the rule of the device sockets to the provider's own listener. A peer whose
    // credentials cannot be read is refused without a log line, as there is no pid to name.
    auto peer_check = [own_uid, own_gid](int conn) {
        auto peer = ReadPeerCredentials(conn);
        if (peer && PeerAllowed(*peer, own_uid, own_gid))
            return true;
        if (peer) {
            HostLog("refused pid %d uid %u on %s: not root, the daemon's user or group", peer->pid,
                    peer->uid, kAttachSocketName);
        }
        return false;
    };
    server.KeepEnded([&provider](uint32_t pid) { return provider->EndsLater(pid); });
    server.OnChainsActivated([&provider, &server] {
        // The provider learns whose session it is before it is told that the session is loaded.
        // Both calls run on the control client's thread, ahead of the answer to its activation.
        provider->SessionIs(static_cast<uint32_t>(server.control_pid()));
        provider->SessionLoaded();
    });
    server.OnRulesChanged([&provider](bool settle, bool chains) {
        // Changed chains are announced before the rules are. Naming one process skips this step,
        // while the close of the control device takes it with settle false.
        if (chains)
            provider->ChainsChanged();
        provider->RulesChanged(settle);
    });
    // Runs on an info client's thread and reads these locals by reference; server.Stop joins those
    // threads before any of the locals is destroyed.
    server.SetTextCommand(IOCTL_CMD_GET_STATUS, [&](std::span<const uint8_t>, size_t) {
        return StatusText(state, server.control_pid(), hook != nullptr, provider->interception(),
                          provider->supervised());
    });
    server.SetTextCommand(IOCTL_CMD_GET_REFUSED_SOCKETS,
                          [&](std::span<const uint8_t> input, size_t room) {
                              uint32_t after = 0;
                              // A shorter input is no error and leaves after at 0.
                              if (input.size() >= sizeof after)
                                  std::memcpy(&after, input.data(), sizeof after);
                              return provider->RefusedSockets(after, room);
                          });
    // Calls still being decided are left to the next daemon (the holder
    // keeps them). Every client's end is the device's close: held requests
    // released, the packet hook and the events removed. Then supervision
    // ends before the driver goes.
    ScopeExit stop_serving([&] {
        if (serving)
            provider->BeginStop();
        server.Stop();
        if (serving) {
            provider->Stop();
            if (hook)
                hook->Remove();
        }
    });
    // The provider is started only once both device sockets exist. Clients that connect meanwhile
    // wait in the listen queue until the loop below accepts them.
    if (!server.Start(options.dir) || !provider->Start(options.dir, peer_check))
        return 1;
    serving = true;
    if (!WriteDaemonVersion(options.dir))
        HostLog("cannot write %s/version: clients cannot compare versions", options.dir.c_str());
    HostLog("serving %s (process feed: %s, packet hook: %s)", options.dir.c_str(),
            watch.mode() == ProcessWatch::Mode::kConnector ? "proc connector" : "pidfds",
            hook ? "NFQUEUE" : "none");

    int exit_code = 0;
    for (bool running = true; running;) {
        pollfd fds[4] = {{signals.get(), POLLIN, 0},
                         {server.listener(drv::DeviceKind::Control), POLLIN, 0},
                         {server.listener(drv::DeviceKind::Info), POLLIN, 0},
                         {provider->listener(), POLLIN, 0}};
        // No timeout: the loop sleeps until a signal or a connection comes. An interrupted poll is
        // repeated; another error leaves the loop with exit code 1, and the guards still run.
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            HostLog("poll failed: %s", std::strerror(errno));
            exit_code = 1;
            break;
        }
        // Looked at first, so a shutdown goes ahead of connections that became ready in the same
        // pass.
        if (fds[0].revents) {
            signalfd_siginfo info;
            if (::read(signals.get(), &info, sizeof info) == sizeof info) {
                // Only two signals are in the set, so one that is not SIGINT is SIGTERM.
                HostLog("%s: shutting down", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
            }
            running = false;
            continue;
        }
        if (fds[1].revents)
            server.Accept(drv::DeviceKind::Control);
        if (fds[2].revents)
            server.Accept(drv::DeviceKind::Info);
        if (fds[3].revents)
            provider->Accept();
    }
    return exit_code;
}

}  // namespace cv::host
