// The listener holder: a minimal process of ours that keeps the notification
// listeners of supervised programs (and the journal of their unanswered
// calls) while the daemon is away, so that a restart of the daemon leaves
// the programs' calls waiting instead of failing. It does nothing else: it
// never reads a call.
//
// The holder serves `cv_flt_hold` in the driver object directory (a
// SOCK_SEQPACKET socket, mode 0600, peers of its own user only) to one owner
// at a time. To a new owner it sends the journal and every listener it holds
// ({kind, id} messages with one descriptor each, then kHoldEnd); the owner
// sends it each new listener (kHoldKeep). A listener whose programs have all
// ended is dropped. Without an owner the holder waits `bound` seconds for the
// next one; then it closes every listener (their calls fail with ENOSYS, as
// when nothing holds them) and ends. It ends at once when it holds nothing.
//
// The owner also tells it the packet hook's chain in place (kHoldChain with
// the hook's id of the chain, 0 for none). An owner that goes while a chain is
// in place has died: nobody serves the chain's queues, where packets would
// pass unchecked, so the holder closes the chain (its unchecked packets are
// dropped) and tells the next owner of it; with no owner back within the
// bound it removes the chain, as a daemon that stops does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace cv::seccomp {

enum HoldKind : uint32_t {
    kHoldJournal = 1,
    kHoldListener = 2,
    kHoldEnd = 3,
    kHoldKeep = 4,
    kHoldChain = 5,
};

struct HoldMessage {
    uint32_t kind = 0;
    uint32_t id = 0;
};

// One message with at most one descriptor (fd < 0: none).
bool SendHoldMessage(int socket, HoldMessage m, int fd);
// false on end or a malformed message; *fd owns what came (or is empty).
bool ReceiveHoldMessage(int socket, HoldMessage* m, UniqueFd* fd);

// The daemon's link to its holder.
class HolderLink {
  public:
    // Connects to the holder serving dir, starting holder_path (with dir and
    // bound) first when none answers; nullptr when neither works.
    static std::unique_ptr<HolderLink> Open(const std::string& dir, const std::string& holder_path,
                                            int bound_seconds);

    // What the holder kept for this owner (taken once).
    UniqueFd TakeJournal() { return std::move(journal_); }
    std::vector<std::pair<uint32_t, UniqueFd>> TakeListeners() { return std::move(listeners_); }
    // The chain a dead owner left closed (the hook's id of it); 0 for none.
    uint32_t left_chain() const { return left_chain_; }
    // Hands a listener to the holder; false when the holder is gone.
    bool Keep(uint32_t id, int listener);
    // The chain in place now (the hook's id of it; 0: none).
    bool TellChain(uint32_t chain);

  private:
    UniqueFd socket_;
    UniqueFd journal_;
    std::vector<std::pair<uint32_t, UniqueFd>> listeners_;
    uint32_t left_chain_ = 0;
};

// What the holder does to a chain left by a dead owner (by the hook's id).
struct LeftChainActions {
    std::function<void(uint32_t)> close;
    std::function<void(uint32_t)> remove;
};

// The holder's whole life (cv_flt_hold DIR SECONDS); its exit code.
int RunListenerHolder(const std::string& dir, int bound_seconds,
                      const LeftChainActions& chain = {});

}  // namespace cv::seccomp
