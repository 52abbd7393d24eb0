// /proc/net/route text into forwarding rows, and the route choice over them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ip_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rows = cv::ParseRouteTable(
        text, [](const std::string& name) { return static_cast<uint32_t>(name.size()); });
    for (const auto& r : rows)
        cv::BestRouteInterface(rows, r.dest | 1u);
    return 0;
}
