// Feeds sequences of device requests (any code, input and capacity, with
// opens, closes, queued records and pool failures between them) to a fresh
// driver core. Every answer must be one of the protocol's statuses, never
// write beyond the capacity, and the events it drains must walk cleanly.
// Input: frames of {u8 op, u32 code, u16 capacity, u16 input length, input}.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"
#include "driver/kernel/pool.h"
#include "driver/rules/rule_match.h"
#include "driver/state/driver_state.h"

namespace {

using namespace cv;

// Targets for small fuzzed codes, picked by remainder: with 13 entries, code 14 gives index 1,
// IOCTL_CMD_CLEAR_CHAIN.
constexpr uint32_t kCodes[] = {
    IOCTL_CMD_GET_EVENTS,     IOCTL_CMD_CLEAR_CHAIN,      IOCTL_CMD_APPEND_RULE,
    IOCTL_CMD_SET_CHAIN_NAME, IOCTL_CMD_SET_PROCESS_NAME, IOCTL_CMD_ACTIVATE_CHAIN,
    IOCTL_CMD_SET_USERS,      IOCTL_CMD_GET_REQUEST,      IOCTL_CMD_SET_ANSWER,
    IOCTL_CMD_ENUM_LISTEN,    IOCTL_CMD_ENUM_TCP,         IOCTL_CMD_GET_COUNTERS,
    IOCTL_CMD_APPEND_RULE6,
};

bool ProtocolStatus(NTSTATUS s) {
    switch (s) {
        case STATUS_SUCCESS:
        case STATUS_INFO_LENGTH_MISMATCH:
        case STATUS_INVALID_PARAMETER_1:
        case STATUS_INVALID_PARAMETER:
        case STATUS_INSUFFICIENT_RESOURCES:
        case STATUS_BUFFER_TOO_SMALL:
        case STATUS_NOT_SUPPORTED:
            return true;
    }
    return false;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Take either copies all n bytes and advances, or changes nothing and returns false. pos must
// never pass data.size(), or the unsigned subtraction would wrap and let reads through; the main
// loop, which moves pos itself, clamps its length for that reason.
struct Reader {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool Take(void* out, size_t n) {
        if (data.size() - pos < n)
            return false;
        std::memcpy(out, data.data() + pos, n);
        pos += n;
        return true;
    }
};

void WalkEvents(std::span<const uint8_t> out) {
    size_t pos = 0;
    while (pos < out.size()) {
        Check(out.size() - pos >= sizeof(flt_event));
        flt_event e;
        std::memcpy(&e, out.data() + pos, sizeof e);
        // The lower bound guarantees progress, as a size of 0 would loop forever; the upper bound
        // keeps the next step inside the drained bytes. Together they require the records to fill
        // the output exactly.
        Check(e.size >= sizeof(flt_event) && e.size <= out.size() - pos);
        pos += e.size;
    }
}

// Queues an event whose fields are raw input. Input shorter than flt_event leaves the remaining
// fields zero, and the token takes at most the first 40 bytes of the same input.
void QueueFromBytes(drv::DriverState& state, std::span<const uint8_t> bytes) {
    flt_event e{};
    std::memcpy(&e, bytes.data(), std::min(bytes.size(), sizeof e));
    flt_rule copy;
    drv::MatchRules(state.rules(), e, bytes, &copy);
    kern::PoolBuffer token =
        kern::PoolBuffer::Copy(bytes.first(std::min<size_t>(bytes.size(), 40)));
    state.queue.QueueEvent(e, &token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Taken before the state exists and compared after its scope has closed, so blocks released by
    // the destructor count as freed.
    const size_t baseline = kern::PoolBlockCount();
    {
        drv::DriverState state;
        if (state.InitializeCore() != STATUS_SUCCESS)
            std::abort();
        Reader in{{data, size}};
        std::vector<uint8_t> output;
        for (int steps = 0; steps < 64; ++steps) {
            uint8_t op;
            uint32_t code;
            uint16_t capacity, length;
            // A frame header is 9 bytes, with the integers in host byte order; an incomplete
            // header ends the run.
            if (!in.Take(&op, 1) || !in.Take(&code, 4) || !in.Take(&capacity, 2) ||
                !in.Take(&length, 2))
                break;
            // A length beyond the data is cut to what is left: 500 with 20 bytes remaining becomes
            // 20.
            length = uint16_t(std::min<size_t>(length, size - in.pos));
            std::span<const uint8_t> input(data + in.pos, length);
            in.pos += length;

            const auto device = (op & 1) ? drv::DeviceKind::Info : drv::DeviceKind::Control;
            // The top three bits choose the operation, so values 4 to 7, half of all op bytes,
            // become device requests. For op 0x67 the result is 3, and bits 1 to 4 then give
            // PoolFailNth(3).
            switch (op >> 5) {
                case 0:
                    drv::DeviceOpen(state, device);
                    break;
                case 1:
                    drv::DeviceClose(state, device);
                    break;
                case 2:
                    QueueFromBytes(state, input);
                    break;
                case 3:
                    kern::PoolFailNth((op >> 1) & 0x0F);
                    break;
                default: {
                    // Random 32-bit codes would rarely hit a real one, so those below 0x1000 are
                    // mapped into kCodes; larger codes go through unchanged to exercise unknown
                    // requests.
                    if (code < 0x1000)
                        code = kCodes[code % std::size(kCodes)];
                    output.assign(capacity, 0xEE);
                    drv::DeviceAnswer a = drv::DeviceControl(state, device, code, input, output);
                    Check(ProtocolStatus(a.status));
                    Check(a.information <= capacity);
                    if (!NT_SUCCESS(a.status))
                        Check(a.information == 0);
                    if (code == IOCTL_CMD_GET_EVENTS && NT_SUCCESS(a.status))
                        WalkEvents(std::span(output).first(a.information));
                    // A request record is handed over whole or not at all, never in part.
                    if (code == IOCTL_CMD_GET_REQUEST && NT_SUCCESS(a.status))
                        Check(a.information == 0 || a.information == sizeof(flt_request));
                }
            }
        }
        // The failure setting is not part of state, so one left pending could reach the next run,
        // where a failed InitializeCore aborts.
        kern::PoolClearFailures();
        drv::DeviceClose(state, drv::DeviceKind::Control);
    }
    Check(kern::PoolBlockCount() == baseline);  // the core frees every block it took
    return 0;
}
