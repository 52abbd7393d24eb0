// cv_flt_hold DIR SECONDS: keeps the notification listeners of supervised
// programs while the daemon serving DIR restarts (started by the daemon).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/command_line.h"
#include "driver/iptables/iptables_chain.h"
#include "driver/seccomp/hold/listener_hold.h"

namespace {

constexpr const char* kUsage =
    "usage: cv_flt_hold DIR SECONDS\n"
    "       cv_flt_hold --help | --version\n"
    "\n"
    "Started by cv_fltdvr: keeps the supervised programs' listeners, for SECONDS at\n"
    "most, while the daemon serving DIR restarts; the packet hook's chain of a daemon\n"
    "that died drops what it would check meanwhile, and is removed when no daemon\n"
    "comes back. Not for use by hand.\n"
    "\n"
    "Exit status: 0 when it ends (the listeners handed back, the time out, or another\n"
    "holder serves DIR); 1 when it cannot serve; 2 for a usage error or a DIR too long.\n";

}  // namespace

int main(int argc, char** argv) {
    // A lone argument that is no standard option falls through to the count check below, so
    // cv_flt_hold DIR prints the usage and returns 2.
    if (argc == 2) {
        if (auto code = cv::AnswerStandardOption(argv[1], "cv_flt_hold", kUsage))
            return *code;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // atoi gives 0 for text that is no number, and the call below turns 0 or less into 1: "30"
    // waits 30 seconds, "abc" or "-5" one second.
    int bound = std::atoi(argv[2]);
    cv::seccomp::LeftChainActions chain;
    // The chain is found again from its id alone, because another process put it in place; the
    // holder's loop thus needs nothing of iptables.
    chain.close = [](uint32_t id) { cv::nfq::IptablesChain::OfHookId(id).Close(); };
    chain.remove = [](uint32_t id) { cv::nfq::IptablesChain::OfHookId(id).Remove(); };
    return cv::seccomp::RunListenerHolder(argv[1], bound > 0 ? bound : 1, chain);
}
