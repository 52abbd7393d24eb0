/*
 * Answers requests that come down to the transport devices and passes indications up. Handle
 * settles opens, closes and queries at once, but parks a TCP connect in its object's
 * pending_connect. CompleteConnect and CancelConnect compete for it: the one that clears the
 * pointer under lock_ completes the request, and the other backs off. Handle and both of these
 * drop lock_ before completing, since completion runs code of the layers above.
 */
#include "driver/seccomp/adapter/seccomp_transport.h"

#include <utility>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/irql.h"

namespace cv::seccomp {
namespace {

// Completions of connects and accepts run on a supervisor thread that may
// wait: at passive level (so the driver queries the new local address at
// once instead of deferring it to a work item), still without a process.
class CompletionContext {
  public:
    CompletionContext() : identity_(kern::CallerIdentity{}) {}

  private:
    // Holds for the object's lifetime, so it has to be a named local that outlives the Complete
    // call.
    kern::ScopedCallerIdentity identity_;
};

}  // namespace

SeccompTransport::SeccompTransport(kern::IoManager& io)
    : TransportCore(io, &SeccompTransport::Dispatch) {}

void SeccompTransport::SetArrivalObserver(std::function<void(Request&)> observer) {
    std::lock_guard g(lock_);
    observer_ = std::move(observer);
}

void SeccompTransport::SetLocalAddress(const TransportObject& object,
                                       const TransportAddress& local) {
    std::lock_guard g(lock_);
    auto it = objects_.find(&object);
    if (it != objects_.end())
        it->second.local = local;
}

NTSTATUS SeccompTransport::Dispatch(kern::Device& device, Request& request) {
    return static_cast<SeccompTransport*>(static_cast<TransportCore*>(device.extension))
        ->Handle(device, request);
}

void SeccompTransport::CancelConnect(Request& request) {
    // A cancel routine is entered with the cancel lock held; it is let go before lock_ is taken,
    // so the two do not nest here.
    kern::ReleaseCancelLock();
    auto* self = static_cast<SeccompTransport*>(request.driver_context[0]);
    {
        std::lock_guard g(self->lock_);
        auto it = self->objects_.find(request.file_object);
        // If CompleteConnect has already taken the request, pending_connect no longer points to it
        // and that call completes it; completing here too would finish it twice.
        if (it == self->objects_.end() || it->second.pending_connect != &request)
            return;
        it->second.pending_connect = nullptr;
    }
    kern::IndicationContext ctx;
    request.Complete(STATUS_CANCELLED);
}

bool SeccompTransport::CompleteConnect(const TransportObject& object, NTSTATUS status) {
    Request* r = nullptr;
    {
        std::lock_guard g(lock_);
        auto it = objects_.find(&object);
        if (it == objects_.end() || it->second.pending_connect == nullptr)
            return false;
        // Leaves null behind, so a second call returns false and a late cancel finds nothing to
        // complete.
        r = std::exchange(it->second.pending_connect, nullptr);
    }
    // Whoever takes the request off the object completes it.
    r->SetCancelRoutine(nullptr);
    CompletionContext ctx;
    r->Complete(status);
    return true;
}

NTSTATUS SeccompTransport::Handle(kern::Device& device, Request& request) {
    using namespace kern;
    TransportObject* o = request.file_object;
    std::unique_lock g(lock_);
    switch (request.major) {
        case IRP_MJ_CREATE:
            AddObject(device, *o);
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
        case IRP_MJ_CLOSE:
            objects_.erase(o);
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
        case IRP_MJ_DEVICE_CONTROL:
            // The provider sends only internal requests; user-mode ones pass.
            request.minor = TdiCodeOfIoctl(request.ioctl_code);
            break;
        case IRP_MJ_INTERNAL_DEVICE_CONTROL:
            break;
        default:
            g.unlock();
            request.Complete(STATUS_SUCCESS);
            return STATUS_SUCCESS;
    }
    // Points into objects_, so it is used only under lock_; after unlocking, the connect path
    // looks the object up again.
    Object* s = FindObject(o);
    NTSTATUS status = STATUS_SUCCESS;
    size_t info = 0;
    // Record takes status and info by address, so what it leaves there is what a minor code
    // without its own case completes with.
    Record(request, s, &status, &info);
    switch (request.minor) {
        case TDI_CONNECT:
            if (s == nullptr) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            // Protocol 6 is TCP. A connect on another protocol, such as UDP's 17, does not wait
            // and completes below with the current status.
            if (s->protocol == 6) {
                // Pending until the supervisor's connect on the socket has finished.
                request.MarkPending();
                request.driver_context[0] = this;
                s->pending_connect = &request;
                // Copied under the lock and called without it, so the observer can call
                // CompleteConnect, which takes lock_ itself.
                std::function<void(Request&)> observer = observer_;
                g.unlock();
                request.SetCancelRoutine(&SeccompTransport::CancelConnect);
                // A cancel that came before the routine was set found nothing to call. Getting the
                // routine back non-null means this thread has to finish the request; null means
                // the canceller has claimed it and CancelConnect does so.
                if (request.cancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
                    std::unique_lock again(lock_);
                    auto at = objects_.find(o);
                    if (at != objects_.end() && at->second.pending_connect == &request) {
                        at->second.pending_connect = nullptr;
                        again.unlock();
                        request.Complete(STATUS_CANCELLED);
                    }
                    return STATUS_PENDING;
                }
                // Told last: from here on the request may be completed on
                // another thread at any moment.
                if (observer)
                    observer(request);
                return STATUS_PENDING;
            }
            break;
        case TDI_LISTEN:
        case TDI_ACCEPT:
            status = STATUS_NOT_SUPPORTED;  // only callback-based accepting
            break;
        case TDI_QUERY_INFORMATION:
            if (request.tdi.query_type == TDI_QUERY_ADDRESS_INFO && s != nullptr) {
                request.tdi.query_address = LocalOf(*s);
                info = kAddressInfoBufferSize;
            }
            break;
        default:
            break;
    }
    g.unlock();
    request.Complete(status, NT_SUCCESS(status) ? info : 0);
    return status;
}

SeccompTransport::Offer SeccompTransport::OfferConnection(const TransportObject& address_object,
                                                          const TransportAddress& caller,
                                                          const TransportAddress& local) {
    Offer offer;
    offer.status = OfferTo(address_object, caller, local, &offer.accept);
    return offer;
}

// Does not look the request up in an object, as CompleteConnect does, so the caller must pass each
// accept from OfferConnection exactly once.
void SeccompTransport::CompleteAccept(Request& accept, NTSTATUS status) {
    CompletionContext ctx;
    accept.Complete(status);
}

NTSTATUS SeccompTransport::IndicateDatagram(const TransportObject& address_object,
                                            const TransportAddress& sender, uint32_t length) {
    return Datagram(address_object, sender, length, {});
}

NTSTATUS SeccompTransport::IndicateReceive(const TransportObject& connection, uint32_t length) {
    kern::TdiEventArgs args;
    // A length of 1500 goes up as 1500 indicated and 1500 available, so a callback sees no
    // remainder still to come.
    args.indicated = length;
    args.available = length;
    return OnConnection(connection, kern::TDI_EVENT_RECEIVE, args, STATUS_DATA_NOT_ACCEPTED);
}

NTSTATUS SeccompTransport::IndicateDisconnect(const TransportObject& connection, uint32_t flags) {
    kern::TdiEventArgs args;
    args.flags = flags;
    return OnConnection(connection, kern::TDI_EVENT_DISCONNECT, args, STATUS_SUCCESS);
}

}  // namespace cv::seccomp
