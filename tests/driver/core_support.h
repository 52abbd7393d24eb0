// Helpers for the driver-core tests: addresses, rules, records, a host that
// records what the driver asks of it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "driver/dispatch/control_device.h"
#include "driver/driver_host.h"
#include "driver/state/driver_state.h"

namespace cv::drv::test {

// Network-order address and port.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // The first octet goes into the lowest byte, so on a little-endian machine the bytes lie in
    // memory in the order a, b, c, d: Ip(127, 0, 0, 1) is 0x0100007F.
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}
constexpr uint16_t Port(uint16_t p) {
    // Swaps the two bytes: 80 is 0x0050 and becomes 0x5000. The cast drops the bits that the shift
    // moves above 16. Applying it twice gives the port back.
    return uint16_t(p >> 8 | p << 8);
}
constexpr uint32_t kMask32 = 0xFFFFFFFFu;

inline flt_rule Rule(uint32_t action, int32_t protocol, int32_t direction, const char* name = "") {
    // Fields not set below stay zero, among them the chain, which Core::Append fills in.
    flt_rule r{};
    r.action = action;
    r.protocol = protocol;
    r.direction = direction;
    r.log = kLogOn;
    std::memset(r.users, 0xFF, sizeof r.users);
    // A name that fills the field is stored without a terminating zero, so it must be read with a
    // bound, as RuleName does.
    std::memcpy(r.name, name, strnlen(name, sizeof r.name));
    return r;
}

// The address is expected in network order already, as Ip gives it, but the port in host order,
// since it is swapped here; passing Port(80) would swap it back.
inline flt_addr Endpoint(uint32_t addr, uint16_t port, uint16_t family = 2) {
    flt_addr a{};
    a.family = family;
    a.addr = addr;
    a.port = Port(port);
    return a;
}

inline flt_event Record(uint32_t type, int32_t direction, uint32_t protocol, flt_addr src,
                        flt_addr dst, int32_t pid = 100) {
    flt_event e{};
    e.size = sizeof(flt_event);
    e.type = type;
    e.direction = direction;
    e.protocol = protocol;
    e.pid = pid;
    e.src = src;
    e.dst = dst;
    e.addr_len = 16;
    // Marks both byte counts as not counted, which differs from a count of zero.
    e.bytes_in = e.bytes_out = kNotCounted;
    return e;
}

inline std::string RuleName(const flt_rule& r) {
    return std::string(r.name, strnlen(r.name, 32));
}

// Copies the raw bytes, so T must be trivially copyable.
template <class T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> v(sizeof value);
    std::memcpy(v.data(), &value, sizeof value);
    return v;
}

inline std::vector<uint8_t> IndexAndText(uint32_t index, const std::string& text) {
    // Four bytes of index in host order, the text, then one zero byte that the fill leaves in
    // place: "ab" makes 7 bytes.
    std::vector<uint8_t> v(4 + text.size() + 1, 0);
    std::memcpy(v.data(), &index, 4);
    std::memcpy(v.data() + 4, text.data(), text.size());
    return v;
}

class RecordingHost : public DriverHost {
  public:
    bool CreateNamedEvent(NamedEvent e) override {
        std::lock_guard lock(mutex);
        // Attempts are counted even when create_succeeds makes them fail.
        ++created[Index(e)];
        return create_succeeds;
    }
    void SetNamedEvent(NamedEvent e) override {
        std::lock_guard lock(mutex);
        ++set[Index(e)];
    }
    void CloseNamedEvent(NamedEvent e) override {
        std::lock_guard lock(mutex);
        ++closed[Index(e)];
    }
    void InstallPacketHook() override {
        std::lock_guard lock(mutex);
        ++hooks_installed;
    }
    void RemovePacketHook() override {
        std::lock_guard lock(mutex);
        ++hooks_removed;
    }
    // Reads image_path for every pid, or fails with image_status.
    NTSTATUS ReadImagePath(uint32_t, std::span<uint8_t> out, uint32_t* length) override {
        if (image_status != STATUS_SUCCESS)
            return image_status;
        // The terminating zero needs room as well: the default path has 13 characters, so 13 bytes
        // are too few and 14 suffice. The length is set on success alone and includes that zero.
        if (out.size() <= image_path.size())
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out.data(), image_path.c_str(), image_path.size() + 1);
        *length = static_cast<uint32_t>(image_path.size() + 1);
        return STATUS_SUCCESS;
    }
    // Takes the mutex, so a test may ask while driver threads are still setting events.
    int Sets(NamedEvent e) {
        std::lock_guard lock(mutex);
        return set[Index(e)];
    }

    static int Index(NamedEvent e) { return e == NamedEvent::Dispatcher ? 0 : 1; }
    std::string image_path = "/usr/bin/tool";
    NTSTATUS image_status = STATUS_SUCCESS;

    std::mutex mutex;
    bool create_succeeds = true;
    std::array<int, 2> created{}, set{}, closed{};
    int hooks_installed = 0, hooks_removed = 0;
};

// A started driver core with a recording host.
struct Core {
    Core() {
        // The host must be in place before InitializeCore runs. It is also declared before state,
        // so it outlives the state that points to it.
        state.host = &host;
        status = state.InitializeCore();
    }
    DeviceAnswer Control(uint32_t code, const std::vector<uint8_t>& in, size_t capacity,
                         std::vector<uint8_t>* out = nullptr) {
        std::vector<uint8_t> buffer(capacity);
        DeviceAnswer a = DeviceControl(state, DeviceKind::Control, code, in, buffer);
        // Cuts the buffer down to the length the driver reported, so callers see the answer and
        // not the unused capacity.
        buffer.resize(a.information);
        if (out)
            *out = std::move(buffer);
        return a;
    }
    // The rule is taken by value, so setting the chain leaves the caller's rule unchanged.
    NTSTATUS Append(flt_rule rule, uint32_t chain = 0) {
        rule.chain = chain;
        return Control(IOCTL_CMD_APPEND_RULE, Bytes(rule), 0).status;
    }

    RecordingHost host;
    DriverState state;
    NTSTATUS status;
};

}  // namespace cv::drv::test
