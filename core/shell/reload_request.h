// Reload requests to the running session: cvctl's edits of filters.dat ask
// the session (corvane or cvctl session) to reload the driver's rules. The
// session listens on the datagram socket "cv_reload" in the session object
// directory (private to the user); a request carries no data.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace cv {

inline constexpr const char* kReloadSocketName = "cv_reload";

class ReloadRequests {
  public:
    // Listens in dir (empty: the session object directory); a socket left by
    // a session that died is replaced. nullopt when it cannot listen.
    static std::optional<ReloadRequests> Listen(const std::string& dir = {});
    ReloadRequests(ReloadRequests&&) noexcept = default;
    ReloadRequests& operator=(ReloadRequests&&) noexcept = default;
    ~ReloadRequests();  // removes the socket

    // Readable while a request waits.
    int fd() const { return fd_.get(); }
    // Takes every waiting request; true when there was one.
    bool Take();

  private:
    ReloadRequests(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// Asks the running session to reload; false when no session listens.
bool RequestReload(const std::string& dir = {});

}  // namespace cv
