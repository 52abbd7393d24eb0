// DriverInterface: the driver session. Opening it loads filters.dat into the
// driver (user list, every chain: clear, name, rules; the running processes'
// names; activation of every chain) and starts the event dispatcher and the
// request-answering thread; closing it puts the driver back to its start-up
// rule (allow everything, logged), releases the device and stops the threads.
// The close marks the device invalid before it cancels it, so the dispatcher
// tells a shutdown from a lost driver.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/driver_interface/control_device.h"
#include "gui/driver_interface/filters_file.h"
#include "gui/driver_interface/hosts_file.h"
#include "gui/driver_interface/process_info.h"
#include "gui/driver_interface/traffic_log.h"
#include "platform/local_event.h"
#include "platform/process_list.h"

namespace cv {

struct DriverInterfaceOptions {
    std::string install_folder;
    std::string session_dir;  // lock files; empty: the session object directory
    std::string proc_root = kProcRoot;
    LocalTimeFn clock = CurrentLocalTime;
    RouteAddressFn route_address;  // empty: the route table
    LocalAddressFn local_address;  // hosts.dat's SELF; empty: the platform lookup
    ConnectionPrompt* prompt = nullptr;
    FiltersEditor filters;  // empty: the filters.dat line edits
    std::function<void(uint32_t)> set_child_window_flag;
    std::string own_image_path;  // empty: this executable
    int request_interval_ms = 100;
};

class DriverInterface {
  public:
    DriverInterface(DriverConnector& connector, DriverInterfaceOptions options);
    ~DriverInterface();  // closes an open session
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    bool OpenDriver();
    // false, doing nothing, when no device is open.
    bool CloseDriver();
    // CloseDriver, then OpenDriver when the close found a session to close;
    // with access stopped, the reopened chains are emptied again.
    void RestartDriver();
    void ResetDriver();

    // The loading steps; they run with the filters lock held by OpenDriver.
    bool LoadConfig(const std::string& path);
    bool LoadUsers(const std::string& path);
    bool AddRulesName(const std::string& key, const std::string& path, int chain);
    void AddRules(const std::string& path, const std::vector<RuleLine>& lines,
                  const std::string& section, int chain);
    std::array<uint8_t, 16> GetSidMask(const std::string& path, const std::string& section);

    bool LinkPsapi();
    // The name of a running process in at most size - 1 characters (see
    // NameProcess).
    std::optional<std::string> GetProcessName(int32_t pid, size_t size) const;

    // Stop All: empties every loaded chain, so the driver denies everything.
    // false when the session is not open.
    bool StopAll();
    // Resume All: closes and reopens the session. false when access is not stopped.
    bool ResumeAll();
    // The reload rule: close and reopen, unless the session is closed or
    // access is stopped; true when it reloaded.
    bool Reload();

    bool is_open() const;
    bool access_stopped() const { return access_stopped_; }
    bool device_valid() const { return device_valid_; }
    int chain_count() const { return chain_count_; }
    const std::string& filters_path() const { return filters_path_; }
    // The running request thread's answers are pruned through this.
    void PruneAnswers();

  private:
    bool OpenLocked();
    bool CloseLocked();
    void ClearLoadedChains();  // Stop All's clearing of chains 0 .. count - 1
    bool Send(uint32_t code, const void* in, size_t in_len);
    void StartRestartThread();
    void JoinRestartThreads();

    DriverConnector& connector_;
    DriverInterfaceOptions options_;
    std::string filters_path_;
    HostsFile hosts_;
    TrafficLog traffic_log_;

    mutable std::mutex session_mutex_;  // one open or close at a time
    std::shared_ptr<ControlDevice> device_;
    std::atomic<bool> device_valid_{false};
    std::unique_ptr<Waitable> dispatcher_event_;
    std::optional<LocalEvent> exit_event_;
    std::optional<LocalEvent> ui_event_;
    std::vector<uint8_t> event_buffer_;
    std::thread dispatcher_thread_;
    std::thread process_info_thread_;
    std::shared_ptr<CProcessInfo> process_info_;
    int chain_count_ = 0;
    bool psapi_linked_ = false;
    std::atomic<bool> access_stopped_{false};

    std::mutex restart_mutex_;
    std::vector<std::thread> restart_threads_;
    bool shutting_down_ = false;
};

}  // namespace cv
