/*
 * Polls the daemon for refused IPv6 sockets and turns its text answer into events. after_ carries
 * the number of the last notice read from one poll to the next, while told_ keeps the programs
 * already reported, so repeated notices move the number on without a second event.
 */
#include "core/driver_interface/refused_sockets.h"

#include <cstdlib>
#include <vector>

#include "common/ioctl_codes.h"
#include "core/driver_interface/process_naming.h"
#include "platform/log_service.h"

namespace cv {

namespace {

constexpr size_t kAnswerRoom = 16384;

}  // namespace

std::string RefusedSocketText(const std::string& program, int32_t pid) {
    return "The firewall refused an IPv6 socket of " + program + " (process " +
           std::to_string(pid) + "): programs under the firewall may use IPv4 only.";
}

void RefusedSocketNotices::Restart() {
    std::lock_guard g(lock_);
    // told_ is kept, so a program already reported stays quiet after a restart.
    after_ = 0;
}

void RefusedSocketNotices::Poll(DriverConnector& connector, const NameFn& name,
                                const std::function<void(const std::string&)>& told) {
    // Held through the name and told callbacks as well, so neither may call Poll or Restart on
    // this object: the mutex is not recursive.
    std::lock_guard g(lock_);
    auto device = connector.OpenInfoDevice();
    if (!device)
        return;
    std::vector<uint8_t> out(kAnswerRoom);
    uint32_t got = 0;
    const auto* after = reinterpret_cast<const uint8_t*>(&after_);
    if (!device->Control(IOCTL_CMD_GET_REFUSED_SOCKETS, {after, sizeof after_}, out, got))
        return;
    std::string text(reinterpret_cast<const char*>(out.data()), std::min<size_t>(got, out.size()));
    // NUMBER TAB PID TAB IMAGE, a line each.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        // Advanced before the duplicate test below, so that notices of a program already told are
        // passed too. From "7\t1234\t/opt/app" the number is 7 and the pid 1234; each conversion
        // stops at the tab.
        after_ = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
        auto pid = static_cast<int32_t>(std::strtol(line.c_str() + tab1 + 1, nullptr, 10));
        std::string program = line.substr(tab2 + 1);
        if (program.empty())
            program = name(pid).value_or(kUnknownProcessText);
        // Programs without any name share kUnknownProcessText here and so are told once between
        // them.
        if (!told_.insert(program).second)
            continue;
        std::string event = RefusedSocketText(program, pid);
        LogEvent(event);
        if (told)
            told(event);
    }
}

}  // namespace cv
