#include "core/features/intrusion_protection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/shell/shell_ids.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"

namespace cv::shell {

namespace {

constexpr int kComponentsMissing = 60;
// How long the program's end waits for a protection that was asked to stop.
constexpr auto kEndWait = std::chrono::seconds(10);

using EnableIpsFn = int(uintptr_t);
using DisableIpsFn = void();

// A child's end between fork and exec: the bare system call, so that nothing
// of the parent's runs in the child (a sanitizer's exit check would report
// the parent's threads that ended and are not joined yet as its own).
[[noreturn]] void EndChild(int status) {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

}  // namespace

// Shared by the GUI and the protection thread; the thread holds it until it ends.
struct IpsProtection::Run {
    std::string library_name;
    bool restart = false;
    pthread_t thread{};
    bool joinable = false;
    bool stop_requested = false;  // GUI thread only

    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;        // the handle is stored: the thread may run
    bool returned = false;  // the thread is out of the component for good
    SharedLibrary library;  // the program's handle, loaded by the thread

    void MarkReturned() {
        std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    }
};

namespace {

void* ProtectionThread(void* arg) {
    std::unique_ptr<std::shared_ptr<IpsProtection::Run>> owner(
        static_cast<std::shared_ptr<IpsProtection::Run>*>(arg));
    auto& run = **owner;
    // Only the component may be cancelled, never this thread's own steps.
    int state;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    {
        std::unique_lock lock(run.mutex);
        run.changed.wait(lock, [&] { return run.go; });
    }
    // Two above normal where the system lets this user raise it.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice - 2);

    // The thread's own reference keeps the component's code while it runs in
    // it, whenever the program releases its handle.
    SharedLibrary own = SharedLibrary::Load(run.library_name);
    auto* enable = own.Function<EnableIpsFn>("EnableIps");
    if (!enable) {
        LogError("Intrusion Protection System is unavailable.");
        PostMainWindowMessage(kWmIpsFinished, 0, kComponentsMissing);
        run.MarkReturned();
        return nullptr;
    }
    {
        std::lock_guard lock(run.mutex);
        run.library = SharedLibrary::Load(run.library_name);
    }
    if (!run.restart)
        LogEvent("Intrusion Protection System is activated.");
    try {
        ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
        enable(kMainWindowHandle);
        ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    } catch (...) {
        // A forced stop (the unwind of a cancel, rethrown below; caught
        // without naming its type, which has no object to bind): the end
        // the component could not post.
        PostMainWindowMessage(kWmIpsFinished, 0, 0);
        run.MarkReturned();
        throw;
    }
    run.MarkReturned();
    return nullptr;
}

}  // namespace

IpsProtection::IpsProtection(IpsProtectionOptions options) : options_(std::move(options)) {}

IpsProtection::~IpsProtection() {
    if (run_ && !run_->stop_requested && !ThreadReturned())
        RequestStop();
    if (run_)
        Finished();
    for (auto& run : ending_) {
        std::unique_lock lock(run->mutex);
        if (run->changed.wait_for(lock, kEndWait, [&] { return run->returned; })) {
            lock.unlock();
            ::pthread_join(run->thread, nullptr);
        } else {
            // It keeps its own reference to the component and to its state.
            ::pthread_detach(run->thread);
        }
    }
}

bool IpsProtection::StartThread(bool restart) {
    ReapEnded();
    auto run = std::make_shared<Run>();
    run->library_name = options_.library;
    run->restart = restart;
    auto* arg = new std::shared_ptr<Run>(run);
    if (::pthread_create(&run->thread, nullptr, ProtectionThread, arg) != 0) {
        delete arg;
        return false;
    }
    run->joinable = true;
    if (run_)
        ending_.push_back(std::move(run_));
    run_ = run;
    {
        std::lock_guard lock(run->mutex);
        run->go = true;
    }
    run->changed.notify_all();
    return true;
}

void IpsProtection::StartMessenger() {
    StartDetached(options_.install_folder + "/" + kMessengerName);
}

bool IpsProtection::RequestStop() {
    if (!run_)
        return false;
    DisableIpsFn* disable = nullptr;
    {
        std::lock_guard lock(run_->mutex);
        // Out of the component already: its end is posted, and a stop
        // request now would be left over for the next run.
        if (run_->returned)
            return true;
        disable = run_->library.Function<DisableIpsFn>("DisableIps");
    }
    if (disable) {
        disable();
        run_->stop_requested = true;
        // The component has its stop request either way: cancelling it now
        // could cut short its own orderly end.
        (void)SendIpsExitDatagram(options_.exit_port);
        return true;
    }
    // No component to ask: the forced stop. The thread posts the end when
    // its cancellation has taken it out of the component.
    run_->stop_requested = run_->joinable && ::pthread_cancel(run_->thread) == 0;
    return run_->stop_requested;
}

void IpsProtection::Finished() {
    if (run_) {
        {
            std::lock_guard lock(run_->mutex);
            run_->library.Unload();
        }
        ending_.push_back(std::move(run_));
    }
    ReapEnded();
}

bool IpsProtection::ThreadReturned() const {
    Run* run = run_ ? run_.get() : ending_.empty() ? nullptr : ending_.back().get();
    if (!run)
        return true;
    std::lock_guard lock(run->mutex);
    return run->returned;
}

void IpsProtection::ReapEnded() {
    std::erase_if(ending_, [](const std::shared_ptr<Run>& run) {
        {
            std::lock_guard lock(run->mutex);
            if (!run->returned)
                return false;
        }
        ::pthread_join(run->thread, nullptr);
        return true;
    });
}

bool SendIpsExitDatagram(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // This machine only: the request is for our own component, and the
    // component takes it only from one of this machine's addresses.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd && ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
           ::sendto(fd.get(), "exit", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 4;
}

void StartDetached(const std::string& path) {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // Only async-signal-safe calls between the forks and exec.
    pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::setsid();
            // The program blocks its end signals for its own signalfd.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv);
            EndChild(127);
        }
        EndChild(0);
    }
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace cv::shell
