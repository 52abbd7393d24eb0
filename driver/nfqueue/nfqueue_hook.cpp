#include "driver/nfqueue/nfqueue_hook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "driver/dispatch/packet_check.h"
#include "driver/host/host_log.h"
#include "driver/kernel/irql.h"
#include "driver/state/driver_state.h"

namespace cv::nfq {

namespace {

// Enough of every packet for the IP header (at most 60 bytes) and any
// transport header the check parses; a shorter packet arrives whole.
constexpr PacketQueue::Setup kHookQueue{128, true, 4096};
constexpr int kQueueTries = 16;
constexpr int kVerdictBatch = 32;

}  // namespace

// The thread keeps a reference to its Queue, so each one lives on the heap, where moving the
// vector does not move it, and is freed only after the join. stop is an eventfd that the thread
// polls beside the queue's socket.
struct NfqueueHook::Queue {
    PacketQueue queue;
    uint16_t number = 0;
    UniqueFd stop;
    std::thread thread;
};

namespace {

// Queues at once: one per processor, at most four.
uint16_t QueueCount() {
    // hardware_concurrency may return 0 when the number is unknown, which becomes 1; 16 processors
    // give 4.
    return static_cast<uint16_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

}  // namespace

uint16_t NamespaceQueueBase() {
    struct stat st;
    if (::stat("/proc/self/ns/net", &st) != 0)
        return 30000;
    // The result lies between 30000 and 49999 and is the same for each call in one network
    // namespace: inode 4026531840 leaves 11840, so the base is 41840.
    return static_cast<uint16_t>(30000 + st.st_ino % 20000);
}

NfqueueHook::NfqueueHook(PacketVerdict verdict)
    : verdict_(std::move(verdict)), held_(SynHold::Open()) {}

seccomp::ConnectHold* NfqueueHook::connect_hold() {
    return held_.get();
}

NfqueueHook::~NfqueueHook() {
    {
        // The timer thread needs the mutex to wake up, so it is told under the lock but joined
        // outside it. Seeing ending_, it leaves the leftover alone, and the Remove below takes
        // that away.
        std::lock_guard lock(mutex_);
        ending_ = true;
        leftover_cv_.notify_all();
    }
    if (leftover_timer_.joinable())
        leftover_timer_.join();
    Remove();
}

// The callback runs with mutex_ held, so it must not call back into this object. It gets the
// chain's HookId, or 0 when no chain is left.
void NfqueueHook::OnChain(std::function<void(uint32_t)> told) {
    std::lock_guard lock(mutex_);
    told_ = std::move(told);
}

void NfqueueHook::AdoptLeftover(uint32_t chain_id, int seconds) {
    std::lock_guard lock(mutex_);
    // A timer that has run out stays joinable until the destructor, so one object adopts at most
    // one leftover.
    if (leftover_ || leftover_timer_.joinable())
        return;
    leftover_ = std::make_unique<IptablesChain>(IptablesChain::OfHookId(chain_id));
    leftover_timer_ = std::thread([this, seconds] {
        std::unique_lock lock(mutex_);
        // The wait ends early when Install or Remove has dealt with the leftover; the drop below
        // then finds nothing to do.
        leftover_cv_.wait_for(lock, std::chrono::seconds(seconds),
                              [this] { return ending_ || !leftover_; });
        if (!ending_)
            DropLeftoverLocked();
    });
}

// The caller holds mutex_. The 0 is told only while no queues are installed, as otherwise a chain
// is still in place.
void NfqueueHook::DropLeftoverLocked() {
    if (!leftover_)
        return;
    leftover_->Remove();
    host::HostLog("the chain %s of the daemon before removed", leftover_->name().c_str());
    leftover_.reset();
    if (queues_.empty() && told_)
        told_(0);
}

bool NfqueueHook::installed() const {
    std::lock_guard lock(mutex_);
    return !queues_.empty();
}

std::optional<uint16_t> NfqueueHook::queue() const {
    std::lock_guard lock(mutex_);
    if (queues_.empty())
        return std::nullopt;
    return queues_.front()->number;
}

std::string NfqueueHook::chain_name() const {
    std::lock_guard lock(mutex_);
    return chain_ ? chain_->name() : std::string();
}

void NfqueueHook::Install() {
    std::lock_guard lock(mutex_);
    if (!queues_.empty())
        return;
    const uint16_t count = QueueCount();
    const uint16_t base = NamespaceQueueBase();
    std::vector<std::unique_ptr<Queue>> queues;
    for (int i = 0; i < kQueueTries && queues.empty(); ++i) {
        // With base 30000 and four queues the tries are 30000-30003, 30004-30007 and so on up to
        // 30060-30063.
        const auto first = static_cast<uint16_t>(base + i * count);
        for (uint16_t k = 0; k < count; ++k) {
            auto q = std::make_unique<Queue>();
            q->number = static_cast<uint16_t>(first + k);
            q->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            using Bound = PacketQueue::Bound;
            Bound b = q->stop ? q->queue.Open(q->number, kHookQueue) : Bound::kNoSocket;
            // No thread runs until the whole range is bound, so returning here can simply drop the
            // queues opened so far.
            if (b == Bound::kNoSocket) {
                host::HostLog("packet hook not installed: no netfilter socket: %s",
                              std::strerror(errno));
                return;
            }
            // The chain balances over consecutive numbers, so one taken queue gives up the whole
            // range: if 30002 is taken, 30000 and 30001 are released too.
            if (b == Bound::kTaken) {
                queues.clear();  // the next range
                break;
            }
            queues.push_back(std::move(q));
        }
    }
    if (queues.empty()) {
        host::HostLog("packet hook not installed: no free queues from %u: %s", base,
                      std::strerror(errno));
        return;
    }
    const uint16_t first = queues.front()->number;
    auto chain = std::make_unique<IptablesChain>(IptablesChain::HookName(first), first, count);
    if (held_)
        chain->SetMarkedQueue(kHeldSynMark, HeldSynQueue());
    // The threads read before the chain exists, so the first packets it sends already find a
    // reader. If the chain is refused, they are stopped again.
    for (auto& q : queues) {
        Queue& running = *q;
        q->thread = std::thread([this, &running] { Run(running); });
    }
    if (!chain->Add()) {
        host::HostLog("packet hook not installed: iptables refused the chain %s",
                      chain->name().c_str());
        Stop(queues);
        return;
    }
    host::HostLog("packet hook installed: chain %s, queues %u-%u", chain->name().c_str(), first,
                  first + count - 1);
    // queues_ must be set before DropLeftoverLocked runs below, or that would tell 0 although the
    // new chain is in place.
    queues_ = std::move(queues);
    chain_ = std::move(chain);
    if (held_)
        held_->SetReady(true);
    // A leftover of the same name was replaced by the Add.
    if (leftover_ && leftover_->name() == chain_->name())
        leftover_.reset();
    // Only a leftover of another name is still here. One of the same name was just forgotten,
    // since removing it by name would take away the new chain.
    DropLeftoverLocked();
    leftover_cv_.notify_all();
    if (told_)
        told_(IptablesChain::HookId(first, held_ ? HeldSynQueue() : 0));
}

// All threads are signalled before the first join, so they finish side by side. The sockets are
// closed only after the last thread has ended.
void NfqueueHook::Stop(std::vector<std::unique_ptr<Queue>>& queues) {
    for (auto& q : queues) {
        uint64_t one = 1;
        ssize_t ignored = ::write(q->stop.get(), &one, sizeof one);
        (void)ignored;
    }
    for (auto& q : queues)
        q->thread.join();
    queues.clear();
}

void NfqueueHook::Remove() {
    std::lock_guard lock(mutex_);
    DropLeftoverLocked();
    leftover_cv_.notify_all();
    if (queues_.empty())
        return;
    // No new packets first; what is queued still gets its verdict.
    if (held_)
        held_->SetReady(false);
    chain_->Remove();
    Stop(queues_);
    host::HostLog("packet hook removed: chain %s", chain_->name().c_str());
    chain_.reset();
    if (told_)
        told_(0);
}

void NfqueueHook::Run(Queue& q) {
    const int fd = q.queue.fd();
    std::vector<char> in(1 << 18);
    std::vector<char> out(1 << 18);
    size_t used = 0;
    int batch = 0;
    auto flush = [&] {
        if (used > 0)
            q.queue.Send(out.data(), used);
        used = 0;
        batch = 0;
    };
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {q.stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, stopping ? 0 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop does not end the thread at once: what is queued is still read and answered below,
        // and the return comes after the last flush.
        if (fds[1].revents)
            stopping = true;
        // Everything queued by now, with the verdicts sent together: under
        // load one wake-up and one send serve many packets.
        for (;;) {
            ssize_t n = ::recv(fd, in.data(), in.size(), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // EAGAIN means the queue is empty. ENOBUFS means that messages were lost because
                // the socket's buffer was full; the socket still works, so the loop goes back to
                // poll.
                if (errno == EAGAIN || errno == ENOBUFS)
                    break;
                // Verdicts already decided are sent before the thread gives up, or their packets
                // would stay waiting.
                flush();
                host::HostLog("packet hook queue %u failed: %s", q.number, std::strerror(errno));
                return;
            }
            QueuedPackets packets(in.data(), static_cast<size_t>(n));
            for (QueuedPacket p; packets.Next(&p);) {
                PacketAction action = verdict_(p.data, p.outgoing);
                bool accept = action != PacketAction::kDrop;
                ++packets_;
                if (!accept)
                    ++dropped_;
                // PutVerdict is not told how much space is left, so the room is made sure of
                // before each call.
                if (out.size() - used < PacketQueue::VerdictRoom())
                    flush();
                // The chain's rule in the security table copies the seen bit
                // to the connection; the packet keeps its own mark.
                uint32_t seen = p.mark | kSeenFlowMark;
                // Only kAcceptSeen passes a mark; the other actions pass nullptr. A packet marked
                // 0x63760001 would go back with 0x63f60001.
                used +=
                    PacketQueue::PutVerdict(out.data() + used, q.number, p.id, accept,
                                            action == PacketAction::kAcceptSeen ? &seen : nullptr);
                ++batch;
            }
            // A packet waits for the others of its batch: keep batches short.
            if (batch >= kVerdictBatch)
                flush();
        }
        // Sends a batch that stayed below kVerdictBatch; without this its packets would wait until
        // another one woke the thread.
        flush();
        if (stopping)
            return;
    }
}

std::unique_ptr<host::PacketHook> MakeNfqueueHook(drv::DriverState& state) {
    return std::make_unique<NfqueueHook>([&state](std::span<const uint8_t> packet, bool outgoing) {
        // The check runs at dispatch level, as it would in a packet callback of the kernel, and
        // the level lasts for this one packet.
        kern::ScopedIrql level(kern::Irql::Dispatch);
        bool fits = false;
        if (drv::CheckIpPacket(state, packet, outgoing, &fits) != drv::PF_FORWARD)
            return PacketAction::kDrop;
        // fits starts false, so unless the check sets it the packet passes without the seen bit
        // and does not open the shortcut for its flow.
        return fits ? PacketAction::kAcceptSeen : PacketAction::kAccept;
    });
}

}  // namespace cv::nfq
