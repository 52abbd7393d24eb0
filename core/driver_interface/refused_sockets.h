// The IPv6 sockets the daemon refused to supervised programs, told once per
// program in a session: fetched from the info device on the session's
// one-second timer and logged as an event (event.log; cvctl's session
// prints it too).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/driver_interface/control_device.h"

namespace cv {

// The event text for program (pid) refused an IPv6 socket.
std::string RefusedSocketText(const std::string& program, int32_t pid);

class RefusedSocketNotices {
  public:
    // name(pid): a process's image path when the daemon could not read it.
    using NameFn = std::function<std::optional<std::string>(int32_t pid)>;

    // Fetches what is new and logs each program not told before; told(text)
    // for each too. Any thread, one call at a time.
    void Poll(DriverConnector& connector, const NameFn& name,
              const std::function<void(const std::string&)>& told);
    // The next daemon numbers its notices from 1 again.
    void Restart();

  private:
    std::mutex lock_;
    uint32_t after_ = 0;
    std::set<std::string> told_;
};

}  // namespace cv
