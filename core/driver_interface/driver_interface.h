// DriverInterface: the driver session. Opening it loads filters.dat into the
// driver (ChainLoader, under the filters lock) and starts the event
// dispatcher and the request-answering thread CProcessInfo; closing it puts
// the driver back to its start-up rule (allow everything, logged), releases
// the device and stops the threads. The close marks the device invalid
// before it cancels it, so the dispatcher tells a shutdown from a lost
// driver; a lost driver is reopened on a restart thread of the session's own,
// which retries the open for as long as a restarting daemon keeps the
// supervised programs' calls waiting (kRestartBoundSeconds), so that the next
// daemon's held connections are asked about by this session.
//
// Threads. The owner thread is the one that constructed the object (the GUI
// thread in corvane). Every public call may come from any thread; one session
// step runs at a time. While the owner thread waits (for a step in progress
// on the restart thread, or at a close for an open connection prompt, whose
// window needs the GUI thread to be answered) it calls options.pump every
// few milliseconds, so the GUI's event loop keeps running. A call made from
// inside pump while the owner is in a step does nothing and returns false.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/driver_interface/chain_loader.h"
#include "core/driver_interface/control_device.h"
#include "core/driver_interface/dispatcher_observer.h"
#include "core/driver_interface/hosts_file.h"
#include "core/driver_interface/process_info.h"
#include "core/driver_interface/process_naming.h"
#include "core/driver_interface/refused_sockets.h"
#include "core/driver_interface/traffic_log.h"
#include "platform/local_event.h"
#include "platform/process_list.h"

namespace cv {

struct DriverInterfaceOptions {
    std::string install_folder;
    std::string session_dir;  // lock files; empty: the session object directory
    std::string proc_root = kProcRoot;
    LocalTimeFn clock = CurrentLocalTime;
    RouteAddressFn route_address;        // empty: the route table
    LocalAddressFn local_address;        // hosts.dat's SELF; empty: the platform lookup
    ConnectionPrompt* prompt = nullptr;  // asked on the request thread (process_info.h)
    FiltersEditor filters;               // empty: the filters.dat line edits
    std::function<void(uint32_t)> set_child_window_flag;
    std::string own_image_path;  // empty: this executable
    int request_interval_ms = 100;
    // Processes the GUI's pending events and returns; called on the owner
    // thread while it waits. Empty: the owner thread simply blocks.
    std::function<void()> pump;
    // Told of every rule line a load drops (the parser has logged why).
    ChainLoader::DroppedRuleFn dropped_rule;
    // Told the event text of each program first refused an IPv6 socket
    // (logged already), on the thread of PruneAnswers.
    std::function<void(const std::string&)> refused_socket;
};

class DriverInterface {
  public:
    DriverInterface(DriverConnector& connector, DriverInterfaceOptions options);
    ~DriverInterface();  // closes an open session; call it on the owner thread
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    bool OpenDriver();
    // false, doing nothing, when no device is open. Ends an open prompt
    // (ConnectionPrompt::SessionEnded) and waits for it; its answer is not
    // sent. Ends Stop All.
    bool CloseDriver();
    // The reload rule: close and reopen, unless the session is closed or
    // access is stopped; true when it reloaded. A filters.dat that would not
    // load is not loaded: the rules loaded before stay, and load_fault says why.
    bool Reload();
    // Stop All: empties every loaded chain, so the driver denies everything.
    // false when the session is not open.
    bool StopAll();
    // Resume All: closes and reopens the session. false when access is not stopped.
    bool ResumeAll();

    bool is_open() const;
    bool access_stopped() const { return access_stopped_; }
    int chain_count() const { return loader_.chain_count(); }
    const std::string& filters_path() const { return filters_path_; }
    // While the traffic log cannot be written: what is wrong, since when and
    // how many lines went unwritten ("" while it is written).
    std::string traffic_trouble() const { return traffic_log_.trouble(); }
    // Why the last open or reload did not load filters.dat ("" when it did):
    // "filters.dat:[_users_]:3: no such user: nosuchuser".
    std::string load_fault() const;

    // The one-second timer: prunes the running request thread's answers and,
    // while the session is open, tells the programs the daemon refused an
    // IPv6 socket (refused_sockets.h) to the options' refused_socket and to
    // told. Never waits for a session step.
    void PruneAnswers(const std::function<void(const std::string&)>& told = {});

    // Live traffic: told of every record of every session (dispatcher_observer.h).
    void AddObserver(DispatcherObserver* observer) { observers_.Add(observer); }
    void RemoveObserver(DispatcherObserver* observer) { observers_.Remove(observer); }

  private:
    class Step;

    // device: one opened already (empty: opened here).
    bool OpenLocked(std::unique_ptr<ControlDevice> device = nullptr);
    // Remembers why filters.dat did not load, and leaves it for cvctl status:
    // the firewall is off, or (kept) the rules loaded before stay.
    void SetLoadFault(std::string fault, bool kept);
    bool CloseLocked();
    // The control device of a daemon that comes back within the restart
    // bound; empty when none does or the owner closes the session meanwhile.
    std::unique_ptr<ControlDevice> WaitForDaemon();
    void RestartDriver();  // the restart thread: close, then open again
    void StartRestartThread();
    void JoinRestartThreads();
    // Waits until event is set; on the owner thread with the pump running.
    void Wait(Waitable& event) const;

    DriverConnector& connector_;
    DriverInterfaceOptions options_;
    std::thread::id owner_;
    std::string filters_path_;
    HostsFile hosts_;
    TrafficLog traffic_log_;
    ProcessNamer names_;
    ChainLoader loader_;
    DispatcherObservers observers_;
    RefusedSocketNotices refused_;

    // One session step at a time: an auto-reset event, so the owner thread
    // can wait for it with the pump running.
    mutable LocalEvent step_lock_;
    mutable bool owner_in_step_ = false;  // touched on the owner thread only
    std::shared_ptr<ControlDevice> device_;
    std::atomic<bool> open_{false};          // device_ is set; readable without a step
    std::atomic<bool> device_valid_{false};  // false from the start of a close
    std::unique_ptr<Waitable> dispatcher_event_;
    std::optional<LocalEvent> exit_event_;
    std::optional<LocalEvent> ui_event_;
    std::vector<uint8_t> event_buffer_;
    std::thread dispatcher_thread_;
    std::thread process_info_thread_;
    std::atomic<bool> access_stopped_{false};
    mutable std::mutex fault_mutex_;
    std::string load_fault_;

    mutable std::mutex process_info_mutex_;  // the pointer only, never held across a step
    std::shared_ptr<CProcessInfo> process_info_;

    std::mutex restart_mutex_;
    std::vector<std::thread> restart_threads_;
    std::atomic<bool> shutting_down_{false};
    // Set while the owner closes: a restart waiting for its daemon gives up.
    LocalEvent closing_;
};

}  // namespace cv
