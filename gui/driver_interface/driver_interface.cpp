/*
 * Runs one session with the filter driver: opens the control device, loads users, chains and rules
 * from the filters file into it, and keeps two threads serving its events and process requests
 * until the close. OpenLocked, CloseLocked and the helpers that send to the driver work on the
 * session state with session_mutex_ already held; the public calls take it. A close first puts the
 * driver back to a single startup rule, then stops the threads, then frees what they used.
 * Restarts asked for by the dispatcher run on threads of their own, kept under restart_mutex_ and
 * joined by the destructor. A stop of all access empties the chains and is remembered, so a
 * restart empties them again until ResumeAll.
 */
#include "gui/driver_interface/driver_interface.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "gui/driver_interface/error_report.h"
#include "gui/driver_interface/event_dispatcher.h"
#include "gui/driver_interface/process_naming.h"
#include "gui/driver_interface/program_entries.h"
#include "gui/driver_interface/rule_parser.h"
#include "platform/account_database.h"
#include "platform/ip_helper.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/profile_file.h"

namespace cv {

namespace {

constexpr size_t kChainNameSize = 260;    // the chain-name request: u32 chain, 260 bytes
constexpr size_t kProcessNameSize = 256;  // image paths named to the driver
constexpr int kProcessesNamedAtLoad = 100;

// Windows-style %NAME% references; unknown names and a lone '%' stay as written.
std::string ExpandEnvironmentStrings(const std::string& text) {
    // With A unset and HOME=/h, "50%A%HOME%" gives "50%A/h": "%A" is copied as it stands, and the
    // '%' at index 4 is then taken as the opening of %HOME%.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos)
            break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        // An empty name, from "%%", is never looked up and goes through the unknown-name branch,
        // so both signs stay in the text.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            i = close + 1;
        } else {
            out.append(text, open, close - open);
            i = close;  // the closing '%' may open the next reference
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string OwnImagePath() {
    char buf[4096];
    // readlink writes no NUL, so the string is built from the returned length. A failure gives an
    // empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool StartThread(std::thread& thread, std::function<void()> fn) {
    // The std::thread constructor throws when the system refuses a thread. Turned into false, that
    // lets OpenLocked undo a half-started session; the thread object then stays unjoinable, which
    // CloseLocked checks before joining.
    try {
        thread = std::thread(std::move(fn));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

DriverInterface::DriverInterface(DriverConnector& connector, DriverInterfaceOptions options)
    : connector_(connector),
      options_(std::move(options)),
      filters_path_(options_.install_folder + "/" + kFiltersFileName),
      hosts_(options_.install_folder, options_.local_address),
      traffic_log_(options_.install_folder, options_.session_dir, options_.clock) {
    // Only hooks the caller left empty are filled in. The default filter hooks capture this, so
    // they may run only while the object lives; the process info thread that gets them is joined
    // at each close.
    if (!options_.route_address)
        options_.route_address = LocalAddressToward;
    if (options_.own_image_path.empty())
        options_.own_image_path = OwnImagePath();
    if (!options_.filters.add_process) {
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
    JoinRestartThreads();
    {
        std::lock_guard lock(restart_mutex_);
        // Set under the mutex that StartRestartThread holds while testing it, so no restart thread
        // joins the list after this block.
        shutting_down_ = true;
    }
    CloseDriver();
    // A std::thread destroyed while joinable ends the program, so the list has to be empty before
    // the members go.
    JoinRestartThreads();
}

bool DriverInterface::is_open() const {
    std::lock_guard lock(session_mutex_);
    return device_ != nullptr;
}

// Takes no lock: callers hold session_mutex_, which keeps device_ from being closed during the
// call. Without a session it returns false and sends nothing.
bool DriverInterface::Send(uint32_t code, const void* in, size_t in_len) {
    if (!device_)
        return false;
    uint32_t none = 0;
    return device_->Control(code, {static_cast<const uint8_t*>(in), in_len}, {}, none);
}

bool DriverInterface::OpenDriver() {
    std::lock_guard lock(session_mutex_);
    return OpenLocked();
}

bool DriverInterface::CloseDriver() {
    std::lock_guard lock(session_mutex_);
    return CloseLocked();
}

void DriverInterface::RestartDriver() {
    // A session closed meanwhile by its owner stays closed.
    if (!CloseDriver())
        return;
    // The mutex is free for a moment between the close and this line. If another thread opens a
    // session in that gap, OpenLocked returns false and that session is left as it is.
    std::lock_guard lock(session_mutex_);
    // Stop All stays in force across a restart: the reloaded chains are
    // emptied again before anyone else uses the session.
    if (OpenLocked() && access_stopped_)
        ClearLoadedChains();
}

// Needs session_mutex_ held, and returns false if a session is already open. Each failure after
// the device is opened goes through CloseLocked, which copes with events and threads that were
// never made.
bool DriverInterface::OpenLocked() {
    if (device_)
        return false;
    // Comes before the load because LoadConfig and GetProcessName test the flag it sets. A failure
    // doesn't stop the open; processes just go unnamed.
    LinkPsapi();

    std::unique_ptr<ControlDevice> device = connector_.OpenControlDevice();
    if (!device) {
        LogError("Corvane: DriverInterface: Error in opening filter driver. \n");
        PostErrorReport(kErrorDriverMissing);
        CloseLocked();
        return false;
    }
    device_ = std::move(device);
    device_valid_ = true;

    dispatcher_event_ = connector_.OpenDriverEvent(kDispatcherEventName);
    if (!dispatcher_event_) {
        LogError("Corvane: DriverInterface: Error in opening driver event. \n");
        PostErrorReport(kErrorDriverMissing);
        CloseLocked();
        return false;
    }
    // Sized before the dispatcher gets a pointer to it, and not resized until that thread has been
    // joined.
    event_buffer_.assign(kEventsBufferSize, 0);

    // The whole load runs under the filters lock; a lock that cannot be
    // opened does not stop it.
    std::optional<LockFile> filters_lock = LockFile::Take(kFiltersLockName, options_.session_dir);
    // When the load fails, CloseLocked still resets the driver, leaving chain 0 with the startup
    // rule rather than a partly loaded set.
    if (!LoadConfig(filters_path_)) {
        CloseLocked();
        return false;
    }

    bool ok = true;
    // Manual reset, so the single Set in CloseLocked stays visible to both threads.
    exit_event_ = LocalEvent::Create(/*manual_reset=*/true, /*initially_set=*/false);
    if (!exit_event_) {
        LogError("Corvane: DriverInterface: Error in opening exit event. \n");
        ok = false;
    }
    // Starts set, meaning no prompt is showing. CloseLocked waits on it without a time limit and
    // would hang if it started reset and no prompt ever came.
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
        dc.process_name = [this](int32_t pid) { return GetProcessName(pid, kProcessNameSize); };
        dc.traffic_log = &traffic_log_;
        dc.route_address = options_.route_address;
        // A restart closes the session, and the close joins the dispatcher thread. Run on that
        // thread it would wait for itself, so it gets its own.
        dc.restart = [this] { StartRestartThread(); };
        // The lambda is mutable so that the config can be moved out of its capture into the
        // dispatcher.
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
        // Shared with the thread's lambda and with PruneAnswers, which may still be using the
        // object when CloseLocked drops this pointer.
        process_info_ = std::make_shared<CProcessInfo>(std::move(pc));
        if (!StartThread(process_info_thread_, [info = process_info_] { info->Run(); })) {
            LogError("Corvane: DriverInterface: Error in creating process info thread. \n");
            ok = false;
        }
    }
    if (!ok) {
        CloseLocked();
        return false;
    }
    return true;
}

bool DriverInterface::CloseLocked() {
    if (!device_)
        return false;
    // Has to come while the device still takes calls: Send needs device_, and Cancel follows
    // below.
    ResetDriver();
    // Invalid first: the dispatcher reads a failed call with an invalid
    // device as the orderly end, not as a lost driver.
    device_valid_ = false;
    device_->Cancel();
    if (exit_event_)
        exit_event_->Set();
    // A prompt in progress keeps the ui event reset until it is answered.
    if (ui_event_)
        WaitOne(*ui_event_, kWaitInfinite);
    if (dispatcher_thread_.joinable())
        dispatcher_thread_.join();
    if (process_info_thread_.joinable())
        process_info_thread_.join();
    // Nothing is freed before both joins, because the dispatcher holds plain pointers to its event
    // and to the event buffer.
    process_info_.reset();
    device_.reset();
    exit_event_.reset();
    ui_event_.reset();
    dispatcher_event_.reset();
    event_buffer_.clear();
    event_buffer_.shrink_to_fit();
    return true;
}

// The startup rule allows any protocol in any direction for all users, with logging on. Chain 0 is
// activated only once the rule is in it, and a failure in any of these three steps returns before
// the other chains are cleared.
void DriverInterface::ResetDriver() {
    uint32_t chain = 0;
    if (!Send(IOCTL_CMD_CLEAR_CHAIN, &chain, sizeof chain)) {
        LogError("Corvane: DriverInterface: Error in sending clear chain command. \n");
        return;
    }
    flt_rule startup{};
    startup.chain = 0;
    startup.action = kActionAllow;
    startup.protocol = kProtoAny;
    startup.direction = kDirAny;
    startup.log = kLogOn;
    // Sets every bit of the user mask, so the rule is not limited to some users.
    std::memset(startup.users, 0xFF, sizeof startup.users);
    std::memcpy(startup.name, "startup", 7);
    if (!Send(IOCTL_CMD_APPEND_RULE, &startup, sizeof startup)) {
        LogError("Corvane: DriverInterface: Error in sending append rule command. \n");
        return;
    }
    if (!Send(IOCTL_CMD_ACTIVATE_CHAIN, &chain, sizeof chain)) {
        LogError("Corvane: DriverInterface: Error in sending activate chain command. \n");
        return;
    }
    // Chain 0 was dealt with above. The count is that of the last load that ran to its end.
    for (uint32_t c = 1; c < static_cast<uint32_t>(chain_count_); ++c) {
        if (!Send(IOCTL_CMD_CLEAR_CHAIN, &c, sizeof c)) {
            LogError("Corvane: DriverInterface: Error in sending clear chain command. \n");
        }
    }
}

// Users are sent first, since the rules that follow carry masks made from the same user list. An
// unusable user list or an empty chain table fails the load; a single chain that fails does not.
bool DriverInterface::LoadConfig(const std::string& path) {
    if (!LoadUsers(path))
        return false;
    ChainTable table = ReadChainTable(path);
    if (table.section_empty) {
        LogError("Corvane : LoadConfigFile : Error in filters.dat file");
        PostErrorReport(kErrorConfigurationMissing);
        return false;
    }
    int count = 0;
    for (const ConfigLine& chain : table.chains) {
        // A chain's number is its position in the table. One that has no value or fails still uses
        // up its number, so the later ones don't shift.
        AddRulesName(chain.key, path, count);
        ++count;
    }
    if (table.overflow_line) {
        ReportError("Corvane: LoadConfig: %s:[_main_]:%d: too many rules lines!", path.c_str(),
                    *table.overflow_line);
    }

    if (psapi_linked_) {
        if (auto pids = EnumProcesses(kProcessesNamedAtLoad, options_.proc_root)) {
            for (int32_t pid : *pids) {
                // One nobody can read is named when it first asks, once the
                // daemon knows it and can read its path.
                auto name = GetProcessName(pid, kProcessNameSize);
                if (!name || *name == kUnknownProcessText)
                    continue;
                // The request is the pid, the path and a NUL, which comes from the zero fill:
                // "/bin/sh" takes 4 + 7 + 1 = 12 bytes.
                std::vector<uint8_t> in(sizeof pid + name->size() + 1, 0);
                std::memcpy(in.data(), &pid, sizeof pid);
                std::memcpy(in.data() + sizeof pid, name->data(), name->size());
                if (!Send(IOCTL_CMD_SET_PROCESS_NAME, in.data(), in.size())) {
                    LogError("Corvane: DriverInterface: error sending info to driver. \n");
                }
            }
        }
    }

    // Activation waits until every chain has been filled, so none is switched on with part of its
    // rules.
    for (uint32_t c = 0; c < static_cast<uint32_t>(count); ++c) {
        if (!Send(IOCTL_CMD_ACTIVATE_CHAIN, &c, sizeof c)) {
            LogError("Corvane: DriverInterface: Error sending info to driver. \n");
        }
    }
    // Set only here. ResetDriver and ClearLoadedChains use it to know which chains to clear.
    chain_count_ = count;
    return true;
}

bool DriverInterface::AddRulesName(const std::string& key, const std::string& path, int chain) {
    std::string value = GetProfileString(path, kMainSection, key, "", kConfigValueSize);
    if (value.empty())
        return true;

    uint32_t index = static_cast<uint32_t>(chain);
    if (!Send(IOCTL_CMD_CLEAR_CHAIN, &index, sizeof index)) {
        LogError("Corvane: DriverInterface: Error in sening info to filter driver. \n");
        return false;
    }
    // Chain 0 is never given a name.
    if (chain != 0) {
        std::string name = ExpandEnvironmentStrings(key);
        // Zero-filled, so a name of up to 259 bytes is followed by its NUL.
        uint8_t request[sizeof(uint32_t) + kChainNameSize] = {};
        std::memcpy(request, &index, sizeof index);
        // A name that does not fit with its NUL cannot name the chain.
        if (name.size() >= kChainNameSize ||
            (std::memcpy(request + sizeof index, name.data(), name.size()),
             !Send(IOCTL_CMD_SET_CHAIN_NAME, request, sizeof request))) {
            LogError("Corvane: DriverInterface: Error in setting name to driver tree. \n");
            return false;
        }
    }
    // Rules are appended section by section in the order the value lists them, all into the same
    // chain.
    for (const std::string& section : ChainSections(value)) {
        std::vector<RuleLine> rules = ReadRuleLines(path, section);
        if (!rules.empty())
            AddRules(path, rules, section, chain);
    }
    return true;
}

void DriverInterface::AddRules(const std::string& path, const std::vector<RuleLine>& lines,
                               const std::string& section, int chain) {
    // One mask serves the whole section, as users are assigned by section and not by line.
    std::array<uint8_t, 16> mask = GetSidMask(path, section);
    for (const RuleLine& line : lines) {
        flt_rule rule{};
        // A line that doesn't parse is left out and the rest of the section still loads.
        if (!ParseRule(line.text, rule, hosts_))
            continue;
        rule.chain = static_cast<uint32_t>(chain);
        std::memcpy(rule.users, mask.data(), mask.size());
        if (rule.name[0] == '\0') {
            std::string suffix = ":" + std::to_string(line.line);
            size_t head = std::min<size_t>(section.size(), sizeof rule.name);
            std::memcpy(rule.name, section.data(), head);
            if (section.size() + suffix.size() >= sizeof rule.name) {
                // Ends exactly at the field's end, without a NUL.
                std::memcpy(rule.name + sizeof rule.name - suffix.size(), suffix.data(),
                            suffix.size());
            } else {
                std::memcpy(rule.name + section.size(), suffix.data(), suffix.size());
            }
        }
        // A refused rule ends this section only; AddRulesName goes on to the next one.
        if (!Send(IOCTL_CMD_APPEND_RULE, &rule, sizeof rule)) {
            LogError("Corvane : AddRules: DeviceIoControl");
            return;
        }
    }
}

std::array<uint8_t, 16> DriverInterface::GetSidMask(const std::string& path,
                                                    const std::string& section) {
    return UsersMask(ReadUserList(path), section);
}

bool DriverInterface::LoadUsers(const std::string& path) {
    UserList users = ReadUserList(path);
    if (users.section_empty) {
        LogError("Corvane : LoadUsers : Error in filters.dat file");
        PostErrorReport(kErrorConfigurationMissing);
        return false;
    }
    std::vector<std::vector<uint8_t>> entries;
    for (size_t i = 0; i < users.entries.size(); ++i) {
        // The first entry is sent as an empty record without an account lookup, which keeps the
        // later entries at their own positions.
        if (i == 0) {
            entries.emplace_back();
            continue;
        }
        const ConfigLine& entry = users.entries[i];
        AccountKey key = SplitAccountKey(entry.key);
        const char* machine = key.machine.empty() ? "." : key.machine.c_str();
        auto found = LookupAccountName(key.machine, key.account);
        // One unknown account fails the whole load. Skipping it would move every later user to a
        // different position in the list sent to the driver.
        if (!found) {
            ReportError("LoadUsers: %s:[_users_]:%d: Error getting SID for %s\\%s", path.c_str(),
                        entry.line, machine, key.account.c_str());
            return false;
        }
        if (found->use != SidNameUse::kUser && found->use != SidNameUse::kWellKnownGroup) {
            ReportError("INIT\tLoadUsers: %s:[_users_]:%d: Invalid SID type (%d) for %s\\%s",
                        path.c_str(), entry.line, static_cast<int>(found->use), machine,
                        key.account.c_str());
            return false;
        }
        entries.push_back(found->sid.bytes());
    }
    std::vector<uint8_t> list = EncodeUserList(entries);
    if (!Send(IOCTL_CMD_SET_USERS, list.data(), list.size())) {
        LogError("Corvane: DriverInterface: Error in sending sids to driver. \n");
        return false;
    }
    return true;
}

bool DriverInterface::LinkPsapi() {
    // Asks for a single process just to see whether the process list can be read.
    psapi_linked_ = EnumProcesses(1, options_.proc_root).has_value();
    if (!psapi_linked_) {
        LogError("Corvane: LinkPsapi: Can't load PSAPI.dll.");
        PostErrorReport(kErrorProcessLibraryMissing);
    }
    return psapi_linked_;
}

std::optional<std::string> DriverInterface::GetProcessName(int32_t pid, size_t size) const {
    if (!psapi_linked_ || size == 0)
        return std::nullopt;
    // size counts the NUL, so 256 leaves 255 bytes for the name. The test for zero above keeps the
    // subtraction from wrapping round.
    return NameProcess(pid, size - 1, options_.proc_root, &connector_);
}

bool DriverInterface::StopAll() {
    std::lock_guard lock(session_mutex_);
    if (!device_)
        return false;
    ClearLoadedChains();
    LogEvent("Internet Access is disabled.");
    // From here on Reload refuses to run and RestartDriver empties the chains it has reloaded,
    // until ResumeAll clears the flag.
    access_stopped_ = true;
    return true;
}

// Empties chain 0 as well and, unlike ResetDriver, puts no startup rule back.
void DriverInterface::ClearLoadedChains() {
    for (uint32_t c = 0; c < static_cast<uint32_t>(chain_count_); ++c) {
        if (!Send(IOCTL_CMD_CLEAR_CHAIN, &c, sizeof c)) {
            LogError("Corvane: DriverInterface: Error in sending clear chain command. \n");
        }
    }
}

bool DriverInterface::ResumeAll() {
    if (!access_stopped_)
        return false;
    // The rules were cleared from the driver, so they come back by closing the session and loading
    // the file again.
    if (!CloseDriver())
        return false;
    access_stopped_ = false;
    if (OpenDriver())
        LogEvent("Internet Access is enabled");
    return true;
}

bool DriverInterface::Reload() {
    // Refused during a stop, because loading the file would fill the emptied chains again.
    if (access_stopped_ || !is_open())
        return false;
    if (!CloseDriver())
        return false;
    return OpenDriver();
}

void DriverInterface::PruneAnswers() {
    std::shared_ptr<CProcessInfo> info;
    {
        std::lock_guard lock(session_mutex_);
        // The copy keeps the object alive if the session closes meanwhile, and lets the pruning
        // run without holding up session calls.
        info = process_info_;
    }
    if (info)
        info->PruneAnswers();
}

void DriverInterface::StartRestartThread() {
    // The test and the push happen under one lock, so the destructor either finds the thread in
    // the list or prevents its start.
    std::lock_guard lock(restart_mutex_);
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
            // The list is taken out and joined without the lock. A restart thread may be waiting
            // for the dispatcher to end while the dispatcher waits for this mutex in
            // StartRestartThread; joining under the lock would block all three. The loop repeats
            // because threads can be added during the joins.
            threads.swap(restart_threads_);
        }
        if (threads.empty())
            return;
        for (auto& t : threads)
            t.join();
    }
}

}  // namespace cv
