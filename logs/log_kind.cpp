#include "logs/log_kind.h"

namespace cv::logs {

namespace {

constexpr LogColumn kEventColumns[] = {{"DATE", 100}, {"TIME", 100}, {"ACTION", 400}};

constexpr LogColumn kTrafficColumns[] = {
    {"DATE", 100},          {"TIME", 100},           {"ACTION", 100},
    {"PACKET", 80},         {"IN/OUT", 50},          {"SOURCE IP", 100},
    {"SOURCE PORT", 50},    {"DESTINATION IP", 100}, {"DESTINATION PORT", 50},
    {"APPLICATION NAME", 0}};

constexpr LogColumn kSecurityColumns[] = {
    {"DATE", 100},           {"TIME", 100},           {"ATTEMPT", 200},   {"TYPE", 200},
    {"SEVERITY", 100},       {"PROTOCOL", 50},        {"SOURCE IP", 100}, {"SOURCE PORT", 50},
    {"DESTINATION IP", 100}, {"DESTINATION PORT", 50}};

}  // namespace

std::string_view KeyOf(LogKind kind) {
    switch (kind) {
        case LogKind::kEvent:
            return "event.log";
        case LogKind::kTraffic:
            return "traffic.log";
        case LogKind::kSecurity:
            break;
    }
    return "security.log";
}

std::optional<LogKind> KindOfKey(std::string_view key) {
    for (LogKind k : {LogKind::kEvent, LogKind::kTraffic, LogKind::kSecurity}) {
        if (KeyOf(k) == key)
            return k;
    }
    return std::nullopt;
}

const char* TitleOf(LogKind kind) {
    switch (kind) {
        case LogKind::kEvent:
            return "Event Log";
        case LogKind::kTraffic:
            return "Traffic Log";
        case LogKind::kSecurity:
            break;
    }
    return "Security Log";
}

std::span<const LogColumn> ColumnsOf(LogKind kind) {
    switch (kind) {
        case LogKind::kEvent:
            return kEventColumns;
        case LogKind::kTraffic:
            return kTrafficColumns;
        case LogKind::kSecurity:
            break;
    }
    return kSecurityColumns;
}

}  // namespace cv::logs
