// filters.dat texts the tests start a firewall with: one [_main_] default
// for every user's programs, then the chains it names.
#pragma once

#include <string>
#include <string_view>

namespace cv::test {

inline constexpr const char* kAllowAllChain = "[allowall]\nALLOW * * FROM ANY TO ANY\n";
inline constexpr const char* kDenyAllChain = "[denyall]\nDENY * * FROM ANY TO ANY\n";

// "[_main_]" with default=default_chains, "[_users_]" with *=*, then the
// chains (each "[name]" and its rule lines, every line ended).
inline std::string FiltersText(std::string_view default_chains, std::string_view chains) {
    return "[_main_]\ndefault=" + std::string(default_chains) + "\n\n[_users_]\n*=*\n" +
           std::string(chains);
}

// Every connection allowed once the user has answered: the common start.
inline std::string AllowAllFilters() {
    return FiltersText("allowall", kAllowAllChain);
}

}  // namespace cv::test
