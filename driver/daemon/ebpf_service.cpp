/*
 * Adds kernel-side interception on top of the seccomp service, which it owns and starts first. The
 * loader attaches the kernel programs to a cgroup folder, and the adapter connects them to the
 * seccomp provider's socket layer, so both ways in share one layer. When interception can't be set
 * up, the adapter and loader stay empty and calls are served by the seccomp service alone; a null
 * adapter_ is how the other methods recognise that state. Teardown runs the other way: adapter,
 * loader, seccomp service.
 */
#include "driver/daemon/ebpf_service.h"

#include "driver/daemon/seccomp_service.h"
#include "driver/ebpf/ebpf_adapter.h"
#include "driver/ebpf/ebpf_loader.h"
#include "driver/host/host_log.h"
#include "driver/seccomp/seccomp_provider.h"
#include "driver/state/driver_state.h"

namespace cv::daemon {

namespace {

class EbpfService : public host::SocketProvider {
  public:
    EbpfService(kern::IoManager& io, drv::DriverState& state, host::PacketHook* hook,
                EbpfScope scope)
        : seccomp_(MakeSeccompService(io, state, hook, &inner_)),
          state_(state),
          hook_(hook),
          scope_(std::move(scope)) {}
    ~EbpfService() override { Stop(); }

    // False only when the seccomp service doesn't start. Failed interception is logged and still
    // counts as a start, with cv_run programs alone being filtered.
    bool Start(const std::string& dir, PeerCheck check) override {
        if (!seccomp_->Start(dir, std::move(check)))
            return false;
        std::string why;
        if (!Intercept(&why)) {
            // Intercept may fail after the loader or even the adapter was made. Both are dropped,
            // adapter first because it refers to the loader, so that no method takes a half-built
            // state for a working one.
            adapter_.reset();
            loader_.reset();
            host::HostLog(
                "not intercepting every program (%s): only programs under cv_run are "
                "filtered",
                why.c_str());
            return true;
        }
        if (hook_ && scope_.hold_mark != 0) {
            // The held handshakes' queue is in place with the packet hook's chain.
            hook_->OnChain([this](uint32_t chain) {
                inner_->TellChain(chain);
                // A chain of 0 sets the hold mark to 0 as well, so handshakes are marked only
                // while there is a chain to queue them.
                if (loader_)  // none once stopped (the hook is removed after)
                    loader_->SetHoldMark(chain != 0 ? scope_.hold_mark : 0);
            });
        }
        host::HostLog("intercepting every program in cgroup %s", folder_.c_str());
        if (size_t left = loader_->taken_over())
            host::HostLog("took over from a daemon before: %zu kernel programs replaced", left);
        if (!loader_->pin_error().empty())
            host::HostLog("kernel programs not pinned (%s): they end with the daemon",
                          loader_->pin_error().c_str());
        return true;
    }
    int listener() const override { return seccomp_->listener(); }
    void Accept() override { seccomp_->Accept(); }
    void SessionLoaded() override { seccomp_->SessionLoaded(); }
    void RulesChanged(bool settle) override { seccomp_->RulesChanged(settle); }
    // The adapter learns of changed chains here, through its own RulesChanged; the RulesChanged
    // above goes to the seccomp service alone.
    void ChainsChanged() override {
        if (adapter_)
            adapter_->RulesChanged();
        seccomp_->ChainsChanged();
    }
    void BeginStop() override { seccomp_->BeginStop(); }
    // The destructor calls this again after an explicit Stop. The adapter part is then skipped,
    // but seccomp_->Stop() runs a second time and has to bear it.
    void Stop() override {
        if (adapter_) {
            adapter_->Stop();
            if (uint64_t lost = adapter_->lost())
                host::HostLog("%llu reports of the kernel programs were lost",
                              static_cast<unsigned long long>(lost));
        }
        // The adapter uses both the loader and the seccomp provider's layer, so it goes before
        // either of them.
        adapter_.reset();
        loader_.reset();  // detaches
        seccomp_->Stop();
    }
    size_t supervised() override { return seccomp_->supervised(); }
    std::string RefusedSockets(uint32_t after, size_t room) override {
        return seccomp_->RefusedSockets(after, room);
    }
    std::string interception() const override {
        return adapter_ ? "every program (cgroup " + folder_ + ")" : seccomp_->interception();
    }
    void SessionIs(uint32_t pid) override {
        // A pid of 0 names no process and exempts nothing.
        if (adapter_ && pid != 0)
            adapter_->Exempt(static_cast<pid_t>(pid));
    }
    std::optional<std::string> ImagePath(uint32_t pid) const override {
        return adapter_ ? adapter_->ImagePath(static_cast<pid_t>(pid)) : std::nullopt;
    }
    bool EndsLater(uint32_t pid) override {
        return adapter_ && adapter_->EndLater(static_cast<pid_t>(pid));
    }

  private:
    // Returns false with the reason in why at the first step that fails, and leaves the clean-up
    // of loader_ and adapter_ to Start.
    bool Intercept(std::string* why) {
        if (!scope_.privileged) {
            *why = "not root";
            return false;
        }
        std::string root = ebpf::CgroupV2Root();
        if (root.empty()) {
            *why = "no cgroup v2 hierarchy is mounted";
            return false;
        }
        // With the root at /sys/fs/cgroup, an empty scope takes the root itself, "/a/b" is used as
        // it stands and "apps" becomes /sys/fs/cgroup/apps.
        folder_ = scope_.cgroup.empty()          ? root
                  : scope_.cgroup.front() == '/' ? scope_.cgroup
                                                 : root + "/" + scope_.cgroup;
        loader_ = ebpf::EbpfLoader::Load(why);
        if (!loader_ || !loader_->Attach(folder_, why))
            return false;
        ebpf::EbpfAdapter::Hooks hooks;
        hooks.hold = hook_ ? hook_->connect_hold() : nullptr;
        // Process ends seen by the adapter are passed to the driver state's process list. The hook
        // captures this, so the adapter must not outlive the service.
        hooks.ended = [this](pid_t pid) {
            state_.processes.ProcessExited(static_cast<uint32_t>(pid));
        };
        adapter_ = std::make_unique<ebpf::EbpfAdapter>(*loader_, inner_->layer(), std::move(hooks));
        return adapter_->Start(why);
    }

    // Filled by MakeSeccompService through the pointer it is given, and owned by seccomp_. It must
    // stay declared before seccomp_: members are initialised in this order, and a later nullptr
    // initialiser would wipe the pointer again.
    seccomp::SeccompProvider* inner_ = nullptr;
    std::unique_ptr<host::SocketProvider> seccomp_;
    drv::DriverState& state_;
    host::PacketHook* hook_;
    EbpfScope scope_;
    std::string folder_;
    // Declared before adapter_, which holds a reference to it, so that it is also destroyed after
    // it.
    std::unique_ptr<ebpf::EbpfLoader> loader_;
    std::unique_ptr<ebpf::EbpfAdapter> adapter_;
};

}  // namespace

std::unique_ptr<host::SocketProvider> MakeEbpfService(kern::IoManager& io, drv::DriverState& state,
                                                      host::PacketHook* hook, EbpfScope scope) {
    return std::make_unique<EbpfService>(io, state, hook, std::move(scope));
}

}  // namespace cv::daemon
