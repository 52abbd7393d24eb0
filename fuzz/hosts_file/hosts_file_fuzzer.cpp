// hosts.dat on arbitrary content, looked up as the rule parser looks up an
// alias. The file is left as it was when it holds the alias and is
// regenerated when it does not; the address is the alias's value up to its
// '/' read as inet_addr reads it, the mask at most two characters after it.
//
// Input: the file, a NUL, then the alias.
#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/inet_addr.h"
#include "fuzz/support/rules_fuzz_env.h"
#include "platform/atomic_file.h"
#include "platform/full_io.h"
#include "platform/profile_file.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// inet_addr's reading for the texts both read alike: digits, 'x' and dots
// only (inet_addr also takes text after a blank), and no "0x" without a
// digit (0 here, as in the classic BSD reading; glibc refuses it).
void CheckInetAddr(const std::string& text) {
    if (text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos)
        return;
    for (size_t x = text.find_first_of("xX"); x != std::string::npos;
         x = text.find_first_of("xX", x + 1)) {
        if (x + 1 == text.size() || !std::isxdigit(static_cast<unsigned char>(text[x + 1])))
            return;
    }
    Check(cv::InetAddr(text) == inet_addr(text.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static cv::fuzz::RulesFuzzEnv env;
    const cv::HostsFile& hosts = env.hosts();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string content(input.substr(0, nul));
    const std::string name(nul == std::string_view::npos ? "" : input.substr(nul + 1));
    Check(cv::WriteFileAtomically(hosts.path(), content));
    const std::string held =
        cv::GetProfileString(hosts.path(), cv::kHostsSection, name, "", cv::kAliasValueSize);

    char mask[3] = {'x', 'y', 'z'};
    const uint32_t address = hosts.LookupHost(name, mask);
    Check(std::memchr(mask, '\0', sizeof mask) != nullptr);

    const std::string now = cv::ReadWholeFile(hosts.path()).value_or("");
    Check(now == (held.empty() ? cv::fuzz::FuzzHostsContent() : content));
    const std::string value = held.empty() ? cv::GetProfileString(hosts.path(), cv::kHostsSection,
                                                                  name, "", cv::kAliasValueSize)
                                           : held;
    if (value.empty()) {
        Check(address == cv::kInaddrNone && mask[0] == '\0');
        return 0;
    }
    const size_t slash = value.find('/');
    const std::string text = value.substr(0, slash);
    Check(address == cv::InetAddr(text));
    Check(std::string(mask) == (slash == std::string::npos ? "" : value.substr(slash + 1, 2)));
    CheckInetAddr(text);
    return 0;
}
