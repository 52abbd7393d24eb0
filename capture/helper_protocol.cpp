#include "capture/helper_protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace cv::capture {

namespace {

struct NamedFilter {
    const char* name;
    const char* expression;
};
// Add a name here for each kind of capture a caller needs.
constexpr NamedFilter kFilters[] = {
    {"all", ""},
    {"ip", "ip"},
    // What the intrusion detector can raise an alert on: first fragments of
    // IPv4 carrying TCP connection attempts (SYN alone), TCP segments with
    // neither SYN nor ACK (FIN, NULL and Xmas probes), TCP data to the
    // services whose passwords it looks for, UDP to the probed services and
    // the Back Orifice port, and the ICMP types it reports. Established
    // traffic stays in the kernel.
    {"intrusion",
     "ip and ip[6:2] & 0x1fff = 0 and ("
     "(tcp and (tcp[13] & 0x17 = 0x02 or tcp[13] & 0x12 = 0 or "
     "((tcp dst port 21 or tcp dst port 25 or tcp dst port 80 or tcp dst port 110 or "
     "tcp dst port 143 or tcp dst port 587 or tcp dst port 8080) and "
     "ip[2:2] > ((ip[0] & 0xf) << 2) + ((tcp[12] & 0xf0) >> 2)))) or "
     "(udp and (udp dst port 31337 or udp dst port 111 or udp dst port 135 or "
     "udp dst port 137 or udp dst port 138 or udp dst port 139 or udp dst port 161 or "
     "udp dst port 445 or udp dst port 623 or udp dst port 2049 or udp dst port 5985 or "
     "udp dst port 5986 or udp dst port 10000)) or "
     "(icmp and (icmp[0] = 3 or icmp[0] = 5 or icmp[0] = 8 or "
     "icmp[0] = 11 or icmp[0] = 13 or icmp[0] = 17)))"},
};

bool IsAddress(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

std::optional<std::string> FilterExpression(const std::string& name) {
    for (const NamedFilter& f : kFilters) {
        if (name == f.name)
            return std::string(f.expression);
    }
    return std::nullopt;
}

std::vector<std::string> HelperArguments(const HelperRequest& r) {
    if (r.mode == HelperMode::kCounts) {
        std::vector<std::string> args{"counts", r.device};
        if (!r.local_address.empty())
            args.push_back(r.local_address);
        return args;
    }
    return {"packets", r.device, std::to_string(r.snap_length), r.filter};
}

std::optional<HelperRequest> ParseHelperArguments(std::span<const std::string> args,
                                                  std::string* error) {
    auto fail = [error](const char* why) -> std::optional<HelperRequest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (args.size() < 2)
        return fail("usage: cv_capture counts DEVICE [ADDRESS] | packets DEVICE SNAPLEN FILTER");
    HelperRequest r;
    r.device = args[1];
    if (r.device.empty() || r.device.size() > 255)
        return fail("the device name is not valid");
    if (args[0] == "counts") {
        if (args.size() > 3)
            return fail("counts takes a device and an address, nothing else");
        r.mode = HelperMode::kCounts;
        if (args.size() == 3) {
            if (!IsAddress(args[2]))
                return fail("the address is not a dotted IPv4 address");
            r.local_address = args[2];
        }
        return r;
    }
    if (args[0] == "packets") {
        if (args.size() != 4)
            return fail("packets takes a device, a snapshot length and a filter name");
        r.mode = HelperMode::kPackets;
        const std::string& n = args[2];
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), r.snap_length);
        if (ec != std::errc() || end != n.data() + n.size() || r.snap_length < 1 ||
            r.snap_length > 65536)
            return fail("the snapshot length must be 1 to 65536");
        if (!FilterExpression(args[3]))
            return fail("no such filter (known: all, ip, intrusion)");
        r.filter = args[3];
        return r;
    }
    return fail("the mode must be counts or packets");
}

bool CallerMayCapture(uid_t real_uid, gid_t real_gid, std::span<const gid_t> groups, gid_t group) {
    if (real_uid == 0)
        return true;
    if (group == 0)
        return false;  // a helper of group root serves root alone
    return real_gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace cv::capture
