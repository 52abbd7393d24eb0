// The logging call of every deliverable: the service library "libCv_Utils.so"
// is loaded by name, the export looked up and called with the message exactly
// as given. The library stays loaded between calls while its file stays the
// same; a missing library or export posts error report 50 to the main window,
// once per failed call; the caller always goes on.
#pragma once

#include <functional>
#include <string>

namespace cv {

inline constexpr const char* kLogServiceLibrary = "libCv_Utils.so";

void CallLogService(const char* export_name, const char* message);
inline void LogError(const char* message) {
    CallLogService("LogError", message);
}
inline void LogEvent(const char* message) {
    CallLogService("LogEvent", message);
}
inline void LogError(const std::string& message) {
    LogError(message.c_str());
}
inline void LogEvent(const std::string& message) {
    LogEvent(message.c_str());
}

// Observers see every call of this process before the service does (cvctl
// prints what a command logged; tests read the messages). Thread-safe.
using LogObserver = std::function<void(const std::string& export_name, const std::string& message)>;

class ScopedLogObserver {
  public:
    explicit ScopedLogObserver(LogObserver observer);
    ~ScopedLogObserver();
    ScopedLogObserver(const ScopedLogObserver&) = delete;
    ScopedLogObserver& operator=(const ScopedLogObserver&) = delete;

  private:
    int id_;
};

// Test seam: the library name the call loads (empty restores the default).
void SetLogServiceLibraryForTest(const std::string& name);

}  // namespace cv
