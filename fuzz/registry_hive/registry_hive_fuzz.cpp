// The hive parser on any text: no crash, and whatever parses formats to a
// text that parses back to the same hive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<cv::RegistryHive> hive = cv::RegistryHive::Parse(text, "HKEY_CURRENT_USER");
    if (!hive)
        return 0;
    std::string formatted = hive->Format();
    std::optional<cv::RegistryHive> again = cv::RegistryHive::Parse(formatted, "HKEY_CURRENT_USER");
    if (!again || !(*again == *hive) || again->Format() != formatted)
        std::abort();
    return 0;
}
