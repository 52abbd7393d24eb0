// GetAmp on arbitrary endpoint texts: never crashes, writes its outputs only
// on success, and a parsed mask is a prefix mask.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/driver_interface/rule_parser.h"
#include "fuzz/support/rules_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::RulesFuzzEnv env;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    uint32_t addr = 1, mask = 2;
    uint16_t port = 3, port2 = 4;
    if (!cv::GetAmp(text, addr, mask, port, port2, env.hosts())) {
        if (addr != 1 || mask != 2 || port != 3 || port2 != 4)
            std::abort();
        return 0;
    }
    uint32_t inv = ~ntohl(mask);
    if ((inv & (inv + 1)) != 0)
        std::abort();
    return 0;
}
