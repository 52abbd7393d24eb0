// Work items on the system's delayed work queue: a routine queued from any
// level runs later, at Passive level, on the queue's own thread, in queue order.
#pragma once

namespace cv::kern {

struct WorkItem;
using WorkRoutine = void (*)(void* context);

// nullptr when the pool is exhausted.
WorkItem* AllocateWorkItem();
// The item must not be queued again before its routine has started.
void QueueWorkItem(WorkItem* item, WorkRoutine routine, void* context);
// Accepts nullptr. The routine may free its own item.
void FreeWorkItem(WorkItem* item);

// Waits until every item queued before the call has run (tests, shutdown).
void FlushWorkQueue();

}  // namespace cv::kern
