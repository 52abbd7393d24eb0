/*
 * Records how far each call has got in a fixed array of slots, in private memory or in a shared
 * mapping that outlives the process. Writers fill a slot's fields and then store its state with
 * release order; TakeLeft loads the state with acquire order and turns every unfinished slot into
 * a Left. Which slots are taken is kept in claimed_, outside the shared memory, so it starts empty
 * in each process.
 */
#include "driver/seccomp/hold/call_journal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <linux/seccomp.h>

namespace cv::seccomp {

CallJournal::CallJournal() : claimed_(kSlots) {
    // Zeroed memory makes every slot kFree; if the allocation fails, valid() is false.
    slots_ = static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot)));
}

CallJournal::CallJournal(UniqueFd fd) : claimed_(kSlots) {
    // A shorter file is refused, because touching mapped pages beyond its end would raise SIGBUS.
    if (!fd || lseek(fd.get(), 0, SEEK_END) < static_cast<off_t>(kBytes))
        return;
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED)
        return;
    slots_ = static_cast<Slot*>(p);
    mapped_ = true;
}

CallJournal::~CallJournal() {
    if (mapped_)
        munmap(slots_, kBytes);
    else
        std::free(slots_);
}

UniqueFd CallJournal::Create() {
    UniqueFd fd(memfd_create("cv_flt_calls", MFD_CLOEXEC));
    // Growing the file fills it with zeros, so a new journal has only free slots.
    if (fd && ftruncate(fd.get(), static_cast<off_t>(kBytes)) != 0)
        fd.reset();
    return fd;
}

std::vector<CallJournal::Left> CallJournal::TakeLeft() {
    std::vector<Left> left;
    if (!slots_)
        return left;
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& s = slots_[i];
        uint32_t state = s.state.load(std::memory_order_acquire);
        // The last process ended before Received ran, so the call's fields are taken from the raw
        // notification.
        if (state == kReceiving) {
            seccomp_notif n;
            std::memcpy(&n, s.notification, sizeof n);
            if (n.id == 0) {
                s.state.store(kFree, std::memory_order_release);
                continue;  // no call came
            }
            s.id = n.id;
            s.tid = static_cast<int32_t>(n.pid);
            s.nr = n.data.nr;
            s.arch = n.data.arch;
            for (int a = 0; a < 6; ++a)
                s.args[a] = n.data.args[a];
        } else if (state == kFree) {
            continue;
        }
        Left l{};
        l.slot = i;
        l.listener = s.listener;
        l.call.id = s.id;
        l.call.tid = s.tid;
        l.call.nr = s.nr;
        l.call.arch = s.arch;
        std::memcpy(l.call.args, s.args, sizeof l.call.args);
        l.performed = state == kPerformed;
        l.held = state == kHeldConnect;
        if (l.held)
            std::memcpy(&l.held_connect, s.notification, sizeof l.held_connect);
        l.result = s.result;
        // Undoes the offset of FileFlags: a stored 0 becomes -1 (unknown), a stored 3 becomes
        // flags 2.
        l.file_flags = s.file_flags - 1;
        // Keeps Claim from handing the slot to another thread until it is released.
        claimed_[i] = true;
        left.push_back(l);
    }
    return left;
}

size_t CallJournal::Claim() {
    if (!slots_)
        return SIZE_MAX;
    for (size_t i = 0; i < kSlots; ++i) {
        bool expected = false;
        // The plain load skips taken slots cheaply; the exchange decides when two threads want the
        // same one.
        if (!claimed_[i].load(std::memory_order_relaxed) &&
            claimed_[i].compare_exchange_strong(expected, true)) {
            return i;
        }
    }
    return SIZE_MAX;
}

void CallJournal::Release(size_t slot) {
    // Also covers the SIZE_MAX of a failed Claim, which makes the call a no-op here and in the
    // recording methods.
    if (slot >= kSlots)
        return;
    claimed_[slot] = false;
}

void* CallJournal::ReceiveBuffer(size_t slot, uint32_t listener, size_t size) {
    if (slot >= kSlots || size > kNotificationRoom)
        return nullptr;
    Slot& s = slots_[slot];
    s.listener = listener;
    // Cleared before the state is set: TakeLeft reads an id of 0 as no call received, and an old
    // id would pass for a new call.
    std::memset(s.notification, 0, size);
    s.state.store(kReceiving, std::memory_order_release);
    return s.notification;
}

void CallJournal::Received(size_t slot, uint32_t listener, const TrappedCall& call) {
    if (slot >= kSlots)
        return;
    Slot& s = slots_[slot];
    s.listener = listener;
    s.result = 0;
    s.id = call.id;
    s.tid = call.tid;
    s.nr = call.nr;
    s.arch = call.arch;
    s.file_flags = 0;
    std::memcpy(s.args, call.args, sizeof s.args);
    s.state.store(kReceived, std::memory_order_release);
}

void CallJournal::FileFlags(size_t slot, int flags) {
    // Stored one higher because 0 means unknown; a negative value, as from a failed fcntl, is
    // ignored.
    if (slot < kSlots && flags >= 0)
        slots_[slot].file_flags = flags + 1;
}

void CallJournal::Performed(size_t slot, int64_t result) {
    if (slot >= kSlots)
        return;
    slots_[slot].result = result;
    slots_[slot].state.store(kPerformed, std::memory_order_release);
}

void CallJournal::Held(size_t slot, const HeldConnect& held) {
    if (slot >= kSlots)
        return;
    // Reuses the notification area; the call's own fields, written by Received, stay as they are.
    std::memcpy(slots_[slot].notification, &held, sizeof held);
    slots_[slot].state.store(kHeldConnect, std::memory_order_release);
}

void CallJournal::Clear(size_t slot) {
    if (slot >= kSlots)
        return;
    // The other fields keep their old values, which TakeLeft ignores in a free slot.
    slots_[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace cv::seccomp
