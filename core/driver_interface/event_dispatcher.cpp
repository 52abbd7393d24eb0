/*
 * Fetches batches of records from the driver, cuts them up by the size at the front of each
 * record, and turns a record into a traffic line and a call to the observers. Loss records only
 * add to a count, which is told when a fetch comes back empty. The thread sleeps only after such
 * an empty fetch, until the driver or the closing session wakes it.
 */
#include "core/driver_interface/event_dispatcher.h"

#include <cstring>

#include "common/ioctl_codes.h"
#include "core/driver_interface/process_naming.h"
#include "platform/log_service.h"

namespace cv {

void EventDispatcher::Run() {
    ControlDevice& device = *config_.device;
    std::vector<uint8_t>& buffer = *config_.buffer;
    while (true) {
        uint32_t got = 0;
        if (!device.Control(IOCTL_CMD_GET_EVENTS, {}, buffer, got))
            break;
        if (got > 0) {
            HandleBatch({buffer.data(), std::min<size_t>(got, buffer.size())});
            continue;  // drain the queue before sleeping
        }
        if (lost_ > 0)
            TellLost();
        // The order of this list gives the indexes tested below: 0 is the driver's event, 1 the
        // exit event.
        auto w = WaitAny({config_.dispatcher_event, &*config_.exit_event}, kWaitInfinite);
        if (w.signaled() && w.index == 0)
            continue;
        if (w.signaled() && w.index == 1)
            break;
        // A closing session's driver removes its events too: no error then.
        if (config_.device_valid())
            LogError("Corvane: DriverInterface: unexpected event signalled.. \n");
        break;
    }
    // The session marks the device invalid before it cancels it: a device
    // still valid here means the driver was lost.
    if (config_.device_valid()) {
        LogError("Corvane: DriverInterface: unexpected exit of firewall. \n");
        if (config_.restart)
            config_.restart();
    }
}

void EventDispatcher::TellLost() {
    std::tm since{};
    ::localtime_r(&lost_since_, &since);
    char when[32];
    std::strftime(when, sizeof when, "%H:%M:%S", &since);
    std::string text = std::to_string(lost_) + " traffic records were lost since " + when +
                       ": the driver's queue was full.";
    lost_ = 0;
    LogEvent(text);
    if (config_.traffic_log)
        config_.traffic_log->WriteLine("LOST\tIP\t*\t0.0.0.0\t0.0.0.0\t" + text);
}

void EventDispatcher::HandleBatch(std::span<const uint8_t> batch) {
    size_t offset = 0;
    while (batch.size() - offset >= sizeof(flt_event)) {
        uint32_t size = 0;
        // Copied out rather than read through a cast, as a record may start at an unaligned place
        // in the byte buffer.
        std::memcpy(&size, batch.data() + offset, sizeof size);
        // A size that does not advance or runs past the batch ends the walk.
        if (size < sizeof(flt_event) || size > batch.size() - offset)
            break;
        HandleRecord(batch.subspan(offset, size));
        offset += size;
    }
}

void EventDispatcher::HandleRecord(std::span<const uint8_t> record) {
    flt_event ev;
    std::memcpy(&ev, record.data(), sizeof ev);
    if (ev.type == kEventRecordsLost) {
        std::tm now = config_.traffic_log ? config_.traffic_log->Now() : CurrentLocalTime();
        // status is taken as an age in seconds: handled at 12:00:10 with status 4, the loss dates
        // from 12:00:06. The earliest such time is kept until the count is told.
        std::time_t since = std::mktime(&now) - static_cast<std::time_t>(ev.status);
        if (lost_ == 0 || since < lost_since_)
            lost_since_ = since;
        lost_ += ev.lost;
        return;
    }

    std::string process;
    if (ev.pid == -1) {
        // no process
    } else if (ev.name_present) {
        auto tail = record.subspan(sizeof ev);
        const char* p = reinterpret_cast<const char*>(tail.data());
        // The name follows the fixed part; strnlen keeps the read inside this record when no
        // terminator is there.
        process.assign(p, strnlen(p, tail.size()));
    } else if (auto path = config_.process_name(ev.pid)) {
        process = *path;
        // A failed send is only logged: the record still goes on with the path found here.
        if (!SendProcessName(*config_.device, ev.pid, process)) {
            LogError("Corvane: DriverInterface: Error in setting name to driver process. \n");
        }
    } else {
        process = "System Process";
    }

    auto text = FormatTrafficRecord(ev, process, config_.route_address);
    if (text && config_.traffic_log)
        config_.traffic_log->WriteLine(*text, ev.pid);
    // The event refers to locals of this call, so an observer that needs the record or its texts
    // later has to copy them.
    if (config_.observers)
        config_.observers->Notify(
            {ev, process, text ? std::string_view(*text) : std::string_view()});
}

}  // namespace cv
