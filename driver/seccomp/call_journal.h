// The calls a supervisor has received and not yet answered, in shared memory
// that the listener holder keeps across a restart of the daemon: the next
// daemon serves what the last one left, and answers with the recorded result
// a call the last one had already performed.
//
// Each serving thread owns one slot while it serves a call. Fields are written
// before the state, so a slot seen in a state holds what that state says.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/seccomp/notify_listener.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class CallJournal {
  public:
    static constexpr size_t kSlots = 2048;
    enum State : uint32_t { kFree = 0, kReceived = 1, kPerformed = 2 };

    struct Slot {
        std::atomic<uint32_t> state;
        uint32_t listener;  // the listener's id at the holder
        int64_t result;     // kPerformed: the answer
        uint64_t id;
        int32_t tid;
        int32_t nr;
        uint32_t arch;
        uint32_t reserved;
        uint64_t args[6];
    };
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    static constexpr size_t kBytes = kSlots * sizeof(Slot);

    // A new journal of its own memory (no holder), or the shared one in fd.
    CallJournal();
    explicit CallJournal(UniqueFd fd);
    ~CallJournal();
    CallJournal(const CallJournal&) = delete;
    CallJournal& operator=(const CallJournal&) = delete;

    bool valid() const { return slots_ != nullptr; }
    // A memory file of the journal's size for a holder to keep.
    static UniqueFd Create();

    // The calls a previous daemon left, their slots taken for the caller.
    struct Left {
        size_t slot;
        uint32_t listener;
        TrappedCall call;
        bool performed;
        int64_t result;
    };
    std::vector<Left> TakeLeft();

    // A slot for the calling thread's calls (kept until Release, which
    // leaves what it records); SIZE_MAX when all are taken (its calls are
    // then not recorded).
    size_t Claim();
    void Release(size_t slot);

    void Received(size_t slot, uint32_t listener, const TrappedCall& call);
    void Performed(size_t slot, int64_t result);
    void Clear(size_t slot);

  private:
    Slot* slots_ = nullptr;
    bool mapped_ = false;
    std::vector<std::atomic<bool>> claimed_;
};

// One thread's slot of a journal, or nothing to record into.
struct CallRecord {
    CallJournal* journal = nullptr;
    size_t slot = SIZE_MAX;
    void Received(uint32_t listener, const TrappedCall& call) const {
        if (journal)
            journal->Received(slot, listener, call);
    }
    void Performed(int64_t result) const {
        if (journal)
            journal->Performed(slot, result);
    }
    void Clear() const {
        if (journal)
            journal->Clear(slot);
    }
};

}  // namespace cv::seccomp
