/*
 * Joins the seccomp provider, the datagram guard and an optional packet hook into one socket
 * provider for the daemon. The factory builds the service and wires the hook's connect hold into
 * the supervisor; Start then brings up the provider and afterwards connects it with the hook, in
 * both directions. Most other calls pass straight through to the provider, while rule changes go
 * to the guard. The driver state and the hook are borrowed, so both must outlive the service.
 */
#include "driver/daemon/seccomp_service.h"

#include <unistd.h>

#include "common/object_names.h"
#include "driver/daemon/receive_rules.h"
#include "driver/host/host_log.h"
#include "driver/host/token_user.h"
#include "driver/seccomp/datagram/datagram_guard.h"
#include "driver/seccomp/seccomp_provider.h"

namespace cv::daemon {

namespace {

// cv_flt_hold beside this executable; empty when it is not there (then a
// restart of the daemon ends the supervised programs' network).
std::string HolderPath() {
    // readlink adds no NUL, so the string is built from the length it returns.
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<size_t>(n));
    // Cuts after the last slash: /usr/sbin/cv_fltdvr gives /usr/sbin/cv_flt_hold.
    path = path.substr(0, path.rfind('/') + 1) + "cv_flt_hold";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

class SeccompService : public host::SocketProvider {
  public:
    SeccompService(kern::IoManager& io, drv::DriverState& state, host::PacketHook* hook)
        : datagrams_([&state](pid_t pid, uid_t uid) {
              // Asks the state anew on each call, so the guard gets the rules as they stand then.
              // The state is captured by reference.
              return ReceiveRulesOf(state, pid, host::TokenUserForUid(uid));
          }),
          provider_(io, [](uid_t uid) { return host::TokenUserForUid(uid); }),
          hook_(hook) {
        // The supervisor gets a plain pointer to the guard, which is why the guard is declared
        // first and so destroyed last.
        provider_.supervisor().SetDatagramGuard(&datagrams_);
    }

    seccomp::SeccompProvider& provider() { return provider_; }

    bool Start(const std::string& dir, PeerCheck check) override {
        std::string holder = HolderPath();
        if (holder.empty())
            host::HostLog("no listener holder: supervised programs will not outlive the daemon");
        // An empty holder path is passed on as it is; a missing holder is logged but does not stop
        // the start.
        if (!provider_.Start(dir, std::move(check), holder)) {
            // A negative descriptor means the attach socket itself is not being served, and just
            // that case is named in the log.
            if (provider_.attach_listener() < 0)
                host::HostLog("cannot serve %s", kAttachSocketName);
            return false;
        }
        // Reached after a successful start, because the chain left by an earlier daemon is known
        // to the provider by then. From here on the hook reports its chain to the provider.
        if (hook_) {
            hook_->OnChain([this](uint32_t chain) { provider_.TellChain(chain); });
            if (uint32_t left = provider_.left_chain()) {
                host::HostLog(
                    "a chain of the daemon before (queue %u) drops unchecked packets "
                    "until the session loads",
                    left & 0xFFFF);
                // The whole value is handed over, though the log shows its low 16 bits as the
                // queue: 0x20005 would read as queue 5.
                hook_->AdoptLeftover(left, kRestartBoundSeconds);
            }
        }
        if (provider_.adopted_listeners() > 0) {
            host::HostLog(
                "took over %zu listeners and %zu unanswered calls; they wait for the "
                "session",
                provider_.adopted_listeners(), provider_.left_calls());
        }
        return true;
    }
    int listener() const override { return provider_.attach_listener(); }
    void Accept() override { provider_.AcceptAttach(); }
    void SessionLoaded() override { provider_.SessionLoaded(); }
    // The guard hears of every change; settle asks it in addition to finish the work, and has to
    // come after the change is noted.
    void RulesChanged(bool settle) override {
        datagrams_.RulesChanged();
        if (settle)
            datagrams_.Settle();
    }
    void BeginStop() override { provider_.BeginStop(); }
    void Stop() override { provider_.Stop(); }
    size_t supervised() override { return provider_.supervisor().ListenerCount(); }
    std::string RefusedSockets(uint32_t after, size_t room) override {
        return provider_.layer().refused().After(after, room);
    }

  private:
    seccomp::DatagramGuard datagrams_;  // outlives the supervisor, which attaches its filters
    seccomp::SeccompProvider provider_;
    host::PacketHook* hook_;
};

}  // namespace

std::unique_ptr<host::SocketProvider> MakeSeccompService(kern::IoManager& io,
                                                         drv::DriverState& state,
                                                         host::PacketHook* hook,
                                                         seccomp::SeccompProvider** inner) {
    auto service = std::make_unique<SeccompService>(io, state, hook);
    // The caller gets a borrowed pointer that is valid as long as the returned service lives.
    if (inner)
        *inner = &service->provider();
    if (hook)
        service->provider().supervisor().SetConnectHold(hook->connect_hold());
    return service;
}

}  // namespace cv::daemon
