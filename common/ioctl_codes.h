// Device-control command codes of the control and info devices.
#pragma once

#include <cstdint>

namespace cv {

inline constexpr uint32_t kDeviceTypeControl = 0x8E86;
inline constexpr uint32_t kDeviceTypeInfo = 0x8E87;

// Buffered I/O (method 0), any access (0).
constexpr uint32_t CtlCode(uint32_t device_type, uint32_t function) {
    return (device_type << 16) | (function << 2);
}
constexpr uint32_t CtlDeviceType(uint32_t code) {
    return code >> 16;
}
constexpr uint32_t CtlFunction(uint32_t code) {
    return (code >> 2) & 0xFFF;
}

inline constexpr uint32_t IOCTL_CMD_GET_EVENTS = CtlCode(kDeviceTypeControl, 0x801);
inline constexpr uint32_t IOCTL_CMD_CLEAR_CHAIN = CtlCode(kDeviceTypeControl, 0x802);
inline constexpr uint32_t IOCTL_CMD_APPEND_RULE = CtlCode(kDeviceTypeControl, 0x803);
inline constexpr uint32_t IOCTL_CMD_SET_CHAIN_NAME = CtlCode(kDeviceTypeControl, 0x804);
inline constexpr uint32_t IOCTL_CMD_SET_PROCESS_NAME = CtlCode(kDeviceTypeControl, 0x805);
inline constexpr uint32_t IOCTL_CMD_ACTIVATE_CHAIN = CtlCode(kDeviceTypeControl, 0x806);
inline constexpr uint32_t IOCTL_CMD_SET_USERS = CtlCode(kDeviceTypeControl, 0x807);
inline constexpr uint32_t IOCTL_CMD_GET_REQUEST = CtlCode(kDeviceTypeControl, 0x808);
inline constexpr uint32_t IOCTL_CMD_SET_ANSWER = CtlCode(kDeviceTypeControl, 0x809);
inline constexpr uint32_t IOCTL_CMD_ENUM_LISTEN = CtlCode(kDeviceTypeInfo, 0x901);
inline constexpr uint32_t IOCTL_CMD_ENUM_TCP = CtlCode(kDeviceTypeInfo, 0x902);
inline constexpr uint32_t IOCTL_CMD_GET_COUNTERS = CtlCode(kDeviceTypeInfo, 0x903);
// Image path of a process the driver has a record of, read by the daemon:
// input the pid (4 bytes), output the NUL-terminated path.
inline constexpr uint32_t IOCTL_CMD_GET_PROCESS_PATH = CtlCode(kDeviceTypeInfo, 0x904);

// IPv6 beside IPv4: an flt_rule6 appended to its chain's IPv6 rules (the
// chain is its first word; CLEAR_CHAIN clears both lists). An IPv4 rule
// whose two masks are 0 fits every address of both families, in its place.
inline constexpr uint32_t IOCTL_CMD_APPEND_RULE6 = CtlCode(kDeviceTypeControl, 0x840);

// The host's own addition on the info device: the daemon's status as text
// lines "name: value" (cvctl status). The driver code never sees it.
inline constexpr uint32_t IOCTL_CMD_GET_STATUS = CtlCode(kDeviceTypeInfo, 0x9F0);
// The host's too: the supervised processes refused an IPv6 socket. Input the
// number of the last notice seen (4 bytes; none: 0), output a text line per
// later notice, "NUMBER\tPID\tIMAGE\n" (IMAGE empty when unknown), as many
// as fit.
inline constexpr uint32_t IOCTL_CMD_GET_REFUSED_SOCKETS = CtlCode(kDeviceTypeInfo, 0x9F1);

static_assert(IOCTL_CMD_GET_EVENTS == 0x8E862004);
static_assert(IOCTL_CMD_CLEAR_CHAIN == 0x8E862008);
static_assert(IOCTL_CMD_APPEND_RULE == 0x8E86200C);
static_assert(IOCTL_CMD_SET_CHAIN_NAME == 0x8E862010);
static_assert(IOCTL_CMD_SET_PROCESS_NAME == 0x8E862014);
static_assert(IOCTL_CMD_ACTIVATE_CHAIN == 0x8E862018);
static_assert(IOCTL_CMD_SET_USERS == 0x8E86201C);
static_assert(IOCTL_CMD_GET_REQUEST == 0x8E862020);
static_assert(IOCTL_CMD_SET_ANSWER == 0x8E862024);
static_assert(IOCTL_CMD_ENUM_LISTEN == 0x8E872404);
static_assert(IOCTL_CMD_ENUM_TCP == 0x8E872408);
static_assert(IOCTL_CMD_GET_COUNTERS == 0x8E87240C);
static_assert(IOCTL_CMD_GET_PROCESS_PATH == 0x8E872410);
static_assert(IOCTL_CMD_APPEND_RULE6 == 0x8E862100);

// Buffer sizes the protocol fixes.
inline constexpr uint32_t kEventsBufferSize = 65536;

}  // namespace cv
