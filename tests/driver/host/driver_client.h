// What a test that plays the session does on the real daemon's control
// device: load a catch-all chain, name the processes the driver asks about,
// take the held requests and answer them.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/nt_status.h"
#include "platform/driver_device.h"
#include "tests/support/wait_until.h"

namespace cv::test {

inline std::vector<uint8_t> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

// Chain 0 := rules, as the session loads it; whether every call succeeded.
inline bool LoadRules(DriverDevice& dev, const std::vector<flt_rule>& rules) {
    uint32_t chain = 0;
    auto ok = [](const std::optional<DriverDevice::Reply>& a) {
        return a && a->status == STATUS_SUCCESS;
    };
    if (!ok(dev.Control(IOCTL_CMD_CLEAR_CHAIN, Bytes(&chain, 4), 0)))
        return false;
    for (flt_rule r : rules) {
        r.chain = chain;
        if (!ok(dev.Control(IOCTL_CMD_APPEND_RULE, Bytes(&r, sizeof r), 0)))
            return false;
    }
    return ok(dev.Control(IOCTL_CMD_ACTIVATE_CHAIN, Bytes(&chain, 4), 0));
}

// Chain 0 = one logged catch-all "allowall" rule: connects of programs
// without a chain of their own are held for the client's answer.
inline bool LoadAllowAll(DriverDevice& dev) {
    flt_rule r{};
    r.action = kActionAllow;
    r.protocol = kProtoAny;
    r.direction = kDirAny;
    r.log = kLogOn;
    std::memset(r.users, 0xFF, sizeof r.users);
    std::strncpy(r.name, "allowall", sizeof r.name);
    return LoadRules(dev, {r});
}

// Names every process the driver asks about (type 3 records).
inline void AnswerNameRequests(DriverDevice& dev) {
    auto reply = dev.Control(IOCTL_CMD_GET_EVENTS, {}, 65536);
    if (!reply || reply->status != STATUS_SUCCESS)
        return;
    for (size_t off = 0; off + sizeof(flt_event) <= reply->output.size();) {
        flt_event e;
        std::memcpy(&e, reply->output.data() + off, sizeof e);
        if (e.type == 3 && e.pid > 0) {
            static constexpr char kPath[] = "/supervised/program";
            std::vector<uint8_t> in(4 + sizeof kPath);
            uint32_t pid = static_cast<uint32_t>(e.pid);
            std::memcpy(in.data(), &pid, 4);
            std::memcpy(in.data() + 4, kPath, sizeof kPath);
            dev.Control(IOCTL_CMD_SET_PROCESS_NAME, in, 0);
        }
        if (e.size < sizeof(flt_event))
            return;
        off += e.size;
    }
}

// IOCTL_CMD_GET_REQUEST: the oldest held request, or nothing.
inline std::optional<flt_request> GetRequest(DriverDevice& dev) {
    auto reply = dev.Control(IOCTL_CMD_GET_REQUEST, {}, sizeof(flt_request));
    if (!reply || reply->status != STATUS_SUCCESS || reply->output.size() != sizeof(flt_request))
        return std::nullopt;
    flt_request r;
    std::memcpy(&r, reply->output.data(), sizeof r);
    return r;
}

// IOCTL_CMD_SET_ANSWER for request `id`: whether the call succeeded.
inline bool SetAnswer(DriverDevice& dev, uint32_t id, uint32_t answer) {
    flt_answer a{id, answer};
    auto reply = dev.Control(IOCTL_CMD_SET_ANSWER, Bytes(&a, sizeof a), 0);
    return reply && reply->status == STATUS_SUCCESS;
}

// The oldest held request, once one is held (names answered meanwhile).
inline std::optional<flt_request> WaitForHeld(DriverDevice& dev) {
    std::optional<flt_request> r;
    WaitUntil([&] {
        AnswerNameRequests(dev);
        return (r = GetRequest(dev)).has_value();
    });
    return r;
}

}  // namespace cv::test
