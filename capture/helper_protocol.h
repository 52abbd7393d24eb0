// The capture helper cv_capture and what it says on its output pipe.
//
//   cv_capture counts DEVICE [ADDRESS]
//   cv_capture packets DEVICE SNAPLEN FILTER
//
// The helper opens DEVICE (one that libpcap lists) and writes records, each
// a RecordHeader followed by `length` bytes: first kOpened (the link type)
// or kFailed (a text), then kCounts (cumulative counts: at most every
// kCountsIntervalMs while they change, and once a second; in packets mode
// once a second for the kernel's drops) and one kPacket per frame. It ends when its input
// reaches end of file (the caller closed it or died) or its output is gone.
// FILTER is a name of the fixed table below, never an expression.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cv::capture {

inline constexpr const char* kHelperName = "cv_capture";

// Exit codes of the helper.
inline constexpr int kHelperUsage = 2;     // arguments or output refused
inline constexpr int kHelperRefused = 3;   // the caller may not capture
inline constexpr int kHelperNoDevice = 4;  // device not listed or not opened

enum class RecordKind : uint32_t { kOpened = 1, kFailed = 2, kCounts = 3, kPacket = 4 };

struct RecordHeader {
    uint32_t kind;
    uint32_t length;
};
struct OpenedRecord {
    int32_t datalink;
    uint32_t reserved;
};
// Counts wrap at 32 bits; `second` is the latest second of capture time a
// frame was seen in, and the at_* counts stood before its first frame.
struct CountsRecord {
    uint32_t total;
    uint32_t sent;
    uint32_t received;
    uint32_t dropped;
    int64_t second;
    uint32_t at_total;
    uint32_t at_sent;
    uint32_t at_received;
    uint32_t reserved;
};
// Followed by `captured` bytes of the frame.
struct PacketRecord {
    uint64_t time_us;
    uint32_t captured;
    uint32_t length;
};
static_assert(sizeof(RecordHeader) == 8 && sizeof(OpenedRecord) == 8);
static_assert(sizeof(CountsRecord) == 40 && sizeof(PacketRecord) == 16);

inline constexpr int kCountsIntervalMs = 50;
inline constexpr uint32_t kMaxRecordLength = 65536 + sizeof(PacketRecord);

enum class HelperMode { kCounts, kPackets };

struct HelperRequest {
    HelperMode mode = HelperMode::kCounts;
    std::string device;
    std::string local_address;   // counts: dotted IPv4 or empty
    int snap_length = 65536;     // packets: 1..65536
    std::string filter = "all";  // packets: a name of the filter table
};

// The named filters a caller may ask for, and their BPF expression
// ("" = every frame). Nothing for a name outside the table.
std::optional<std::string> FilterExpression(const std::string& name);

// The helper's arguments (argv without the program name) for a request.
std::vector<std::string> HelperArguments(const HelperRequest& request);
// And back; nothing (the reason in *error) for anything else.
std::optional<HelperRequest> ParseHelperArguments(std::span<const std::string> args,
                                                  std::string* error);

// Root, or a caller whose real or supplementary groups hold `group` (the
// group of the helper's own file: the daemon's group once installed).
bool CallerMayCapture(uid_t real_uid, gid_t real_gid, std::span<const gid_t> groups, gid_t group);

}  // namespace cv::capture
