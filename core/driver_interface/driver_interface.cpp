/*
 * Runs the opening and closing of the driver session one step at a time through Step, a scoped
 * lock built on an auto-reset event. The work sits in OpenLocked and CloseLocked, which expect the
 * step to be held; reload, resume and restart are each a close followed by an open. An open takes
 * the device, the driver event, the rules and then the two threads, and a failure on the way
 * unwinds through CloseLocked. The dispatcher hands a lost driver to a separate restart thread,
 * because CloseLocked joins the dispatcher and a thread cannot join itself.
 */
#include "core/driver_interface/driver_interface.h"

#include <unistd.h>

#include <chrono>

#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "core/driver_interface/event_dispatcher.h"
#include "core/driver_interface/program_entries.h"
#include "core/driver_interface/session_notes.h"
#include "platform/ip_helper.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"

namespace cv {

namespace {

constexpr size_t kProcessNameSize = 256;  // image paths named to the driver
constexpr int kPumpIntervalMs = 10;
constexpr int kReopenIntervalMs = 100;
constexpr const char* kFirewallNote = "firewall";

std::string OwnImagePath() {
    char buf[4096];
    // readlink does not terminate the text, so the returned length bounds it; a failure gives an
    // empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool StartThread(std::thread& thread, std::function<void()> fn) {
    try {
        // std::thread reports a failed start by throwing; as a false result it lets OpenLocked
        // unwind through CloseLocked.
        thread = std::thread(std::move(fn));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// One session step: holds the step lock. Refused on the owner thread while
// the owner is in a step already (a call from inside the pump).
class DriverInterface::Step {
  public:
    explicit Step(const DriverInterface& di) : di_(di) {
        if (std::this_thread::get_id() == di_.owner_) {
            if (di_.owner_in_step_)
                return;
            // Set before the wait, because Wait may run the pump and a call nested in it must
            // already be refused.
            di_.owner_in_step_ = true;
            owner_ = true;
        }
        // The event resets itself as one waiter passes, which makes it work as a lock; the
        // destructor's Set lets the next one in.
        di_.Wait(di_.step_lock_);
        taken_ = true;
    }
    ~Step() {
        // A refused Step has neither flag set, so its end leaves the outer step's lock and mark
        // alone.
        if (taken_)
            di_.step_lock_.Set();
        if (owner_)
            di_.owner_in_step_ = false;
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    explicit operator bool() const { return taken_; }

  private:
    const DriverInterface& di_;
    bool owner_ = false;
    bool taken_ = false;
};

// Members are initialised in the order of their declaration, so options_ has to stay ahead of
// those built from it: the argument has been moved from by then. step_lock_ starts set, which
// means free.
DriverInterface::DriverInterface(DriverConnector& connector, DriverInterfaceOptions options)
    : connector_(connector),
      options_(std::move(options)),
      owner_(std::this_thread::get_id()),
      filters_path_(options_.install_folder + "/" + kFiltersFileName),
      hosts_(options_.install_folder, options_.local_address),
      traffic_log_(options_.install_folder, options_.session_dir, options_.clock),
      names_(options_.proc_root, &connector_),
      loader_(hosts_, names_, options_.dropped_rule),
      step_lock_(*LocalEvent::Create(/*manual_reset=*/false, /*initially_set=*/true)),
      closing_(*LocalEvent::Create(/*manual_reset=*/true, /*initially_set=*/false)) {
    if (!options_.route_address)
        options_.route_address = LocalAddressToward;
    if (options_.own_image_path.empty())
        options_.own_image_path = OwnImagePath();
    if (!options_.filters.add_process) {
        // The request thread calls this through its copy of the editor. Capturing this is sound
        // because CloseLocked joins that thread before the session object goes.
        options_.filters.add_process = [this](const std::string& entry) {
            AddProcess(filters_path_, entry, options_.session_dir);
        };
    }
    if (!options_.filters.replace_rule) {
        options_.filters.replace_rule = [this](const std::string& path, const std::string& entry) {
            ReplaceRule(filters_path_, path, entry, options_.session_dir);
        };
    }
}

DriverInterface::~DriverInterface() {
    // From here on a lost driver is not reopened; a restart in progress
    // finishes before the close below can take its step.
    shutting_down_ = true;
    CloseDriver();
    // A restart thread that gets its step only after the close finds no device and returns, so
    // these joins end.
    JoinRestartThreads();
    // Clears the firewall note, so that it does not outlast the session object.
    SetLoadFault("", false);
}

void DriverInterface::Wait(Waitable& event) const {
    if (!options_.pump || std::this_thread::get_id() != owner_) {
        WaitOne(event, kWaitInfinite);
        return;
    }
    // The pump runs after each wait that times out. The wait that succeeds ends the loop, so an
    // auto-reset event is consumed exactly once.
    while (!WaitOne(event, kPumpIntervalMs).signaled())
        options_.pump();
}

bool DriverInterface::is_open() const {
    // Waits out a step in progress, so other threads see a settled state. Inside the pump the step
    // is refused and the atomic is read as it stands.
    Step step(*this);
    return open_;
}

bool DriverInterface::OpenDriver() {
    Step step(*this);
    return step && OpenLocked();
}

bool DriverInterface::CloseDriver() {
    // Set before the step is asked for: a restart that holds the step in WaitForDaemon then wakes
    // and lets go. It is reset afterwards, or a later restart would give up at its first pause.
    closing_.Set();
    Step step(*this);
    closing_.Reset();
    if (!step || !CloseLocked())
        return false;
    // Stop All ends with the session (the switch sets "Stop All" again).
    access_stopped_ = false;
    return true;
}

bool DriverInterface::Reload() {
    Step step(*this);
    if (!step || access_stopped_ || !device_)
        return false;
    std::string fault;
    {
        // The block releases the lock before the reopen, since OpenLocked takes the filters lock
        // itself. A file edited in between is judged again there, and a fault found then leaves
        // the session closed.
        std::optional<LockFile> filters_lock =
            LockFile::Take(kFiltersLockName, options_.session_dir);
        fault = ChainLoader::ConfigFault(filters_path_);
    }
    if (!fault.empty()) {
        LogError("filters.dat is not reloaded: " + fault +
                 "; the rules loaded before stay in force.");
        SetLoadFault(fault, /*kept=*/true);
        return false;
    }
    return CloseLocked() && OpenLocked();
}

std::string DriverInterface::load_fault() const {
    std::lock_guard lock(fault_mutex_);
    return load_fault_;
}

void DriverInterface::SetLoadFault(std::string fault, bool kept) {
    std::lock_guard lock(fault_mutex_);
    // With no fault before or now, an ordinary open leaves the session note untouched.
    if (fault.empty() && load_fault_.empty())
        return;
    std::string note;
    if (!fault.empty())
        note = (kept ? "on, filters.dat not reloaded (the rules loaded before stay): " : "off: ") +
               fault;
    SetSessionNote(options_.session_dir, kFirewallNote, note);
    load_fault_ = std::move(fault);
}

bool DriverInterface::StopAll() {
    Step step(*this);
    if (!step || !device_)
        return false;
    // Only the chains go: the device and both threads stay up, and ResumeAll later gets the rules
    // back by reopening.
    loader_.ClearChains(*device_);
    LogEvent("Internet Access is disabled.");
    access_stopped_ = true;
    return true;
}

bool DriverInterface::ResumeAll() {
    Step step(*this);
    if (!step || !access_stopped_ || !CloseLocked())
        return false;
    access_stopped_ = false;
    if (OpenLocked())
        LogEvent("Internet Access is enabled");
    // The result tells that Stop All has ended, not that the reopening worked; is_open tells that.
    return true;
}

void DriverInterface::RestartDriver() {
    Step step(*this);
    // A session closed meanwhile by its owner stays closed.
    if (!CloseLocked() || shutting_down_)
        return;
    std::unique_ptr<ControlDevice> device = WaitForDaemon();
    // A close by the owner ends the restart quietly. After a mere timeout it goes on without a
    // device, so that OpenLocked makes a last try and reports the failure.
    if (!device && (shutting_down_ || closing_.IsSet()))
        return;
    // Stop All stays in force across a restart: the reloaded chains are
    // emptied again before anyone else uses the session.
    if (!OpenLocked(std::move(device)))
        return;
    LogEvent("Reconnected to the firewall daemon: filters.dat is loaded again.");
    if (access_stopped_)
        loader_.ClearChains(*device_);
}

std::unique_ptr<ControlDevice> DriverInterface::WaitForDaemon() {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(kRestartBoundSeconds);
    while (!shutting_down_) {
        if (auto device = connector_.OpenControlDevice())
            return device;
        // The deadline is looked at after a failed try, so a daemon that is back already is found
        // at once. The pause between tries is a wait on closing_, which a close by the owner cuts
        // short.
        if (std::chrono::steady_clock::now() >= until ||
            WaitOne(closing_, kReopenIntervalMs).signaled()) {
            break;
        }
    }
    return nullptr;
}

bool DriverInterface::OpenLocked(std::unique_ptr<ControlDevice> device) {
    if (device_)
        return false;
    names_.Link();

    if (!device)
        device = connector_.OpenControlDevice();
    if (!device) {
        LogError("Corvane: DriverInterface: Error in opening filter driver. \n");
        PostErrorReport(kErrorDriverMissing);
        CloseLocked();
        return false;
    }
    device_ = std::move(device);
    open_ = true;
    refused_.Restart();
    // Has to be true before the dispatcher starts: finding it false, the dispatcher would take a
    // lost driver for an orderly end.
    device_valid_ = true;

    dispatcher_event_ = connector_.OpenDriverEvent(kDispatcherEventName);
    if (!dispatcher_event_) {
        LogError("Corvane: DriverInterface: Error in opening driver event. \n");
        PostErrorReport(kErrorDriverMissing);
        CloseLocked();
        return false;
    }
    // Sized before the dispatcher gets its pointer to the buffer; the vector must not be resized
    // while that thread runs.
    event_buffer_.assign(kEventsBufferSize, 0);

    // The whole load runs under the filters lock; a lock that cannot be
    // opened does not stop it.
    std::optional<LockFile> filters_lock = LockFile::Take(kFiltersLockName, options_.session_dir);
    if (!loader_.LoadConfig(*device_, filters_path_)) {
        SetLoadFault(loader_.load_fault(), /*kept=*/false);
        CloseLocked();
        return false;
    }
    SetLoadFault("", false);

    bool ok = true;
    // Manual reset, because both threads are given this event and one Set has to reach them both.
    exit_event_ = LocalEvent::Create(/*manual_reset=*/true, /*initially_set=*/false);
    if (!exit_event_) {
        LogError("Corvane: DriverInterface: Error in opening exit event. \n");
        ok = false;
    }
    // Starts set, which means that no prompt is in progress; otherwise a close would wait here for
    // a prompt that never was.
    ui_event_ = LocalEvent::Create(/*manual_reset=*/true, /*initially_set=*/true);
    if (!ui_event_) {
        LogError("Corvane: DriverInterface: Error in opening process event. \n");
        ok = false;
    }
    auto valid = [this] { return device_valid_.load(); };
    if (ok) {
        EventDispatcher::Config dc;
        dc.device = device_;
        dc.device_valid = valid;
        dc.dispatcher_event = dispatcher_event_.get();
        dc.exit_event = *exit_event_;
        dc.buffer = &event_buffer_;
        dc.process_name = [this](int32_t pid) { return names_.Name(pid, kProcessNameSize); };
        dc.traffic_log = &traffic_log_;
        dc.route_address = options_.route_address;
        dc.restart = [this] { StartRestartThread(); };
        dc.observers = &observers_;
        if (!StartThread(dispatcher_thread_, [dc = std::move(dc)]() mutable {
                EventDispatcher(std::move(dc)).Run();
            })) {
            LogError("Corvane: DriverInterface: Error in creating dispatcher thread. \n");
            ok = false;
        }
    }
    if (ok) {
        CProcessInfo::Config pc;
        pc.device = device_;
        pc.device_valid = valid;
        pc.connector = &connector_;
        pc.exit_event = *exit_event_;
        pc.ui_event = *ui_event_;
        pc.prompt = options_.prompt;
        pc.filters = options_.filters;
        pc.set_child_window_flag = options_.set_child_window_flag;
        pc.proc_root = options_.proc_root;
        pc.own_image_path = options_.own_image_path;
        pc.request_interval_ms = options_.request_interval_ms;
        auto info = std::make_shared<CProcessInfo>(std::move(pc));
        {
            // PruneAnswers reads this pointer without a step, hence the mutex. The thread below
            // holds a reference of its own, so resetting the member does not destroy the object
            // under it.
            std::lock_guard lock(process_info_mutex_);
            process_info_ = info;
        }
        if (!StartThread(process_info_thread_, [info] { info->Run(); })) {
            LogError("Corvane: DriverInterface: Error in creating process info thread. \n");
            ok = false;
        }
    }
    if (!ok) {
        // One thread may be running already; the close stops whatever was started and puts the
        // driver back.
        CloseLocked();
        return false;
    }
    return true;
}

bool DriverInterface::CloseLocked() {
    if (!device_)
        return false;
    // Comes first, while the device is still valid and not cancelled, as it needs the device to
    // take its calls.
    loader_.ResetDriver(*device_);
    // Invalid first: the dispatcher reads a failed call with an invalid
    // device as the orderly end, not as a lost driver.
    device_valid_ = false;
    device_->Cancel();
    if (exit_event_)
        exit_event_->Set();
    // A prompt in progress keeps the ui event reset until it ends; its
    // answer would change nothing now, so it is ended. On the owner thread
    // the GUI keeps running meanwhile.
    if (ui_event_) {
        if (options_.prompt && !ui_event_->IsSet())
            options_.prompt->SessionEnded();
        // Must come before the joins: join does not run the pump, so a prompt that needs the GUI
        // thread could never end.
        Wait(*ui_event_);
    }
    // Not joinable when a failed open never started the thread.
    if (dispatcher_thread_.joinable())
        dispatcher_thread_.join();
    if (process_info_thread_.joinable())
        process_info_thread_.join();
    {
        std::lock_guard lock(process_info_mutex_);
        process_info_.reset();
    }
    // Released only after both joins, since the dispatcher uses plain pointers to the driver event
    // and the buffer.
    device_.reset();
    open_ = false;
    exit_event_.reset();
    ui_event_.reset();
    dispatcher_event_.reset();
    event_buffer_.clear();
    event_buffer_.shrink_to_fit();
    return true;
}

void DriverInterface::PruneAnswers(const std::function<void(const std::string&)>& told) {
    std::shared_ptr<CProcessInfo> info;
    {
        std::lock_guard lock(process_info_mutex_);
        // The copied pointer keeps the object alive if a close resets the member meanwhile, and
        // lets the mutex go before the call.
        info = process_info_;
    }
    if (info)
        info->PruneAnswers();
    if (open_) {
        refused_.Poll(
            connector_, [this](int32_t pid) { return names_.Name(pid, kProcessNameSize); },
            [&](const std::string& text) {
                if (options_.refused_socket)
                    options_.refused_socket(text);
                if (told)
                    told(text);
            });
    }
}

void DriverInterface::StartRestartThread() {
    std::lock_guard lock(restart_mutex_);
    // Checked under the mutex that JoinRestartThreads takes: a start either puts its thread in the
    // list in time to be joined, or sees the flag and does nothing.
    if (shutting_down_)
        return;
    std::thread t;
    if (StartThread(t, [this] { RestartDriver(); }))
        restart_threads_.push_back(std::move(t));
}

void DriverInterface::JoinRestartThreads() {
    while (true) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(restart_mutex_);
            // Swapped out so that the joins run without the mutex, which StartRestartThread needs.
            // The loop ends once a pass finds the list empty.
            threads.swap(restart_threads_);
        }
        if (threads.empty())
            return;
        for (auto& t : threads)
            t.join();
    }
}

}  // namespace cv
