// Intrusion protection behind the main window's switch: the outside
// component Cv_Ips, loaded by name on a protection thread of its own, and
// the alert messenger Cv_msgr started from the install folder.
//
// A run's life:
//   StartThread  -> the thread loads the component and calls "EnableIps",
//                   which returns only when the protection has stopped (the
//                   component posts WM_IPS_FINISHED with its code first)
//   RequestStop  -> "DisableIps" and the "exit" datagram; a component
//                   without "DisableIps" has its thread cancelled instead,
//                   and the thread posts WM_IPS_FINISHED 0 as it ends
//   Finished     -> the program's handle of the component is released; the
//                   thread keeps a reference of its own until it has left
//                   the component, so its code is never unloaded under it
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/companion_windows.h"

namespace cv::shell {

inline constexpr const char* kIpsLibrary = "libCv_Ips.so";
inline constexpr const char* kMessengerName = "Cv_msgr";
inline constexpr uint16_t kIpsExitPort = 4567;
// What "EnableIps" is given as the main window: every post goes to the one
// main window of the process.
inline constexpr uintptr_t kMainWindowHandle = 1;

struct IpsProtectionOptions {
    std::string install_folder;         // holds Cv_msgr
    std::string library = kIpsLibrary;  // a name (ordinary search) or a path
    uint16_t exit_port = kIpsExitPort;
};

class IpsProtection : public IntrusionProtection {
  public:
    explicit IpsProtection(IpsProtectionOptions options);
    // A protection still running is asked to stop and its thread awaited.
    ~IpsProtection() override;

    bool StartThread(bool restart) override;
    void StartMessenger() override;
    bool RequestStop() override;
    void Finished() override;

    // The thread of the current run, or of the last one, has left the
    // component.
    bool ThreadReturned() const;

    // One run's state, shared with its thread.
    struct Run;

  private:
    void ReapEnded();

    IpsProtectionOptions options_;
    std::shared_ptr<Run> run_;
    std::vector<std::shared_ptr<Run>> ending_;
};

// Sends the four bytes "exit" from a socket bound to any local address and
// port, with broadcasting enabled, to port `port` of this machine; false
// when a socket step fails.
bool SendIpsExitDatagram(uint16_t port = kIpsExitPort);

// Starts `path` with no arguments, detached from this process (a child that
// ends is reaped here); its outcome is not checked.
void StartDetached(const std::string& path);

}  // namespace cv::shell
