/*
 * Runs queued routines one after another on a single thread, which the first queued item starts.
 * One mutex guards the list and two counters: queued_ rises when an item is put in, done_ when its
 * routine has returned, and a flush waits for the second to catch up with the first. At
 * destruction the worker empties the list before it is joined.
 */
#include "driver/kernel/work_queue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "driver/kernel/list_entry.h"
#include "driver/kernel/pool.h"

namespace cv::kern {

struct WorkItem {
    ListEntry link;
    WorkRoutine routine = nullptr;
    void* context = nullptr;
};

namespace {

class DelayedWorkQueue {
  public:
    ~DelayedWorkQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    void Queue(WorkItem* item) {
        {
            std::lock_guard lock(mutex_);
            InsertTailList(&pending_, &item->link);
            ++queued_;
            if (!worker_.joinable())
                worker_ = std::thread([this] { Run(); });
        }
        cond_.notify_all();
    }

    void Flush() {
        std::unique_lock lock(mutex_);
        const uint64_t target = queued_;
        // Items run in queue order, so the count alone tells when the earlier ones are done: with
        // queued_ 5 and done_ 3 it waits for two more, and items added meanwhile do not lengthen
        // the wait. A work routine must not flush, as its own item counts only after it returns.
        cond_.wait(lock, [&] { return done_ >= target; });
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cond_.wait(lock, [this] { return stopping_ || !IsListEmpty(&pending_); });
            ListEntry* e = RemoveHeadList(&pending_);
            if (!e)
                return;  // stopping and nothing left
            auto* item = ContainingRecord<WorkItem, &WorkItem::link>(e);
            // Both are copied out under the lock, because the item may be gone once the routine
            // has run.
            WorkRoutine routine = item->routine;
            void* context = item->context;
            lock.unlock();
            routine(context);  // may free the item
            lock.lock();
            ++done_;
            cond_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    ListEntry pending_;
    uint64_t queued_ = 0;
    uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

DelayedWorkQueue& TheQueue() {
    static DelayedWorkQueue queue;
    return queue;
}

}  // namespace

WorkItem* AllocateWorkItem() {
    void* p = AllocatePool(sizeof(WorkItem), kIoTag);
    return p ? new (p) WorkItem : nullptr;
}

void QueueWorkItem(WorkItem* item, WorkRoutine routine, void* context) {
    item->routine = routine;
    item->context = context;
    TheQueue().Queue(item);
}

void FreeWorkItem(WorkItem* item) {
    if (!item)
        return;
    item->~WorkItem();
    FreePool(item);
}

void FlushWorkQueue() {
    TheQueue().Flush();
}

}  // namespace cv::kern
