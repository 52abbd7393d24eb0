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

#include "driver/seccomp/hold/connect_hold.h"
#include "driver/seccomp/listener/notify_listener.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class CallJournal {
  public:
    static constexpr size_t kSlots = 2048;
    // kReceiving: the slot's notification area is the buffer of a receive in
    // progress; the kernel has written a call there when its id is not 0.
    // kHeldConnect: a non-blocking connect answered EINPROGRESS whose
    // handshake is held for the decision; the area holds a HeldConnect.
    enum State : uint32_t {
        kFree = 0,
        kReceived = 1,
        kPerformed = 2,
        kReceiving = 3,
        kHeldConnect = 4,
    };
    static constexpr size_t kNotificationRoom = 128;

    // What the next daemon needs to decide a held connect: the program's
    // socket (its number in the process, and its cookie) and its two ends.
    struct HeldConnect {
        int32_t tgid;
        int32_t fd;
        uint64_t cookie;
        ConnectEnds ends;
    };
    static_assert(sizeof(HeldConnect) <= kNotificationRoom);

    struct Slot {
        std::atomic<uint32_t> state;
        uint32_t listener;  // the listener's id at the holder
        int64_t result;     // kPerformed: the answer
        uint64_t id;
        int32_t tid;
        int32_t nr;
        uint32_t arch;
        int32_t file_flags;  // the socket's status flags before the call: 0 unknown, else flags + 1
        uint64_t args[6];
        alignas(8) uint8_t notification[kNotificationRoom];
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
        int file_flags;  // -1 unknown
        bool held;       // held_connect says what is left to decide
        HeldConnect held_connect;
    };
    std::vector<Left> TakeLeft();

    // A slot for the calling thread's calls (kept until Release, which
    // leaves what it records); SIZE_MAX when all are taken (its calls are
    // then not recorded).
    size_t Claim();
    void Release(size_t slot);

    // The buffer for receiving a call of listener into the slot, so that a
    // call the kernel hands over is recorded even if this process dies right
    // after; null when the slot cannot hold size bytes.
    void* ReceiveBuffer(size_t slot, uint32_t listener, size_t size);
    void Received(size_t slot, uint32_t listener, const TrappedCall& call);
    // The socket's file status flags as the program left them (the call may
    // change them for a while): a follower restores them.
    void FileFlags(size_t slot, int flags);
    void Performed(size_t slot, int64_t result);
    void Held(size_t slot, const HeldConnect& held);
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
    void* ReceiveBuffer(uint32_t listener, size_t size) const {
        return journal ? journal->ReceiveBuffer(slot, listener, size) : nullptr;
    }
    void Received(uint32_t listener, const TrappedCall& call) const {
        if (journal)
            journal->Received(slot, listener, call);
    }
    void FileFlags(int flags) const {
        if (journal)
            journal->FileFlags(slot, flags);
    }
    void Performed(int64_t result) const {
        if (journal)
            journal->Performed(slot, result);
    }
    void Held(const CallJournal::HeldConnect& held) const {
        if (journal)
            journal->Held(slot, held);
    }
    void Clear() const {
        if (journal)
            journal->Clear(slot);
    }
};

}  // namespace cv::seccomp
