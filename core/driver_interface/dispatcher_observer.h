// Observers of the driver-event dispatcher, for windows that show live
// traffic. Every record the dispatcher handles is delivered ON THE DISPATCHER
// THREAD, after its traffic line (if any) has been written; an observer must
// not block and must not touch widgets there: a window posts what it needs to
// its GUI thread (a queued signal or QMetaObject::invokeMethod).
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "common/flt_records.h"

namespace cv {

struct DispatchedEvent {
    const flt_event& record;
    std::string_view process;  // the program's path as the traffic line names it
    std::string_view line;     // the traffic line's record text; empty when none is written
};

class DispatcherObserver {
  public:
    virtual ~DispatcherObserver() = default;
    virtual void OnDispatchedEvent(const DispatchedEvent& event) = 0;
};

// The registry: Add and Remove from any thread, never from inside
// OnDispatchedEvent. Remove returns only once no delivery to the observer is
// in progress, so the observer may be destroyed right after it.
class DispatcherObservers {
  public:
    void Add(DispatcherObserver* observer);
    void Remove(DispatcherObserver* observer);
    void Notify(const DispatchedEvent& event);

  private:
    std::mutex mutex_;  // held for a whole delivery
    std::vector<DispatcherObserver*> observers_;
};

}  // namespace cv
