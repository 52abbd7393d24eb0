#include "core/driver_interface/process_info.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "core/driver_interface/process_naming.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"

namespace cv {

namespace {

constexpr size_t kPathRoom = sizeof(flt_request::name);  // 255 characters and the NUL

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Watches a request while the user is asked about it: once the driver no
// longer holds it (its program gave it up), the prompt is told. The request
// asked about is the oldest held one, so it is the one GET_REQUEST returns
// for as long as it is held.
class GiveUpWatch {
  public:
    GiveUpWatch(ControlDevice& device, uint32_t id, ConnectionPrompt& prompt)
        : device_(device), id_(id), prompt_(prompt), thread_([this] { Run(); }) {}
    ~GiveUpWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    static constexpr auto kPeriod = std::chrono::milliseconds(250);
    void Run() {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, kPeriod, [&] { return done_; })) {
            lock.unlock();
            flt_request oldest{};
            uint32_t got = 0;
            bool ok = device_.Control(IOCTL_CMD_GET_REQUEST, {},
                                      {reinterpret_cast<uint8_t*>(&oldest), sizeof oldest}, got);
            lock.lock();
            if (!ok)
                return;  // the session is closing
            if (got == 0 || (got >= sizeof oldest && oldest.id != id_)) {
                lock.unlock();
                prompt_.GivenUp();
                return;
            }
        }
    }
    ControlDevice& device_;
    const uint32_t id_;
    ConnectionPrompt& prompt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

std::string PromptHeading(int32_t direction) {
    bool out = direction == kDirOut;
    std::string heading = out ? "A Local" : "A Remote";
    heading += " application is trying to connect to ";
    heading += out ? "internet" : "your computer";
    heading += "! \nHere are the details";
    return heading;
}

const char* PromptProtocol(uint32_t protocol) {
    if (protocol == static_cast<uint32_t>(kProtoTcp))
        return "TCP";
    if (protocol == static_cast<uint32_t>(kProtoUdp))
        return "UDP";
    return "IP";
}

CProcessInfo::CProcessInfo(Config config) : config_(std::move(config)) {}

bool CProcessInfo::LinkProcessList() {
    if (EnumProcesses(1, config_.proc_root))
        return true;
    LogError("CProcRequester: LinkPsapi: Can't load PSAPI.dll.");
    PostErrorReport(kErrorProcessLibraryMissing);
    return false;
}

std::optional<std::string> CProcessInfo::ImagePath(int32_t pid) const {
    if (!process_list_linked_)
        return std::nullopt;
    return NameProcess(pid, kPathRoom - 1, config_.proc_root, config_.connector);
}

void CProcessInfo::Run() {
    std::unique_ptr<Waitable> request_event =
        config_.connector ? config_.connector->OpenDriverEvent(kRequesterEventName) : nullptr;
    bool serving = true;
    if (!request_event) {
        LogError("Corvane: CProcessInfo: opening request event failed.\n");
        serving = false;
    } else if (!config_.ui_event || !config_.exit_event) {
        LogError("Corvane: CProcessInfo: opening process event failed.\n");
        serving = false;
    }
    if (serving) {
        config_.ui_event->Reset();
        process_list_linked_ = LinkProcessList();
        ControlDevice& device = *config_.device;
        bool closed_during_prompt = false;
        bool asked = false;
        while (true) {
            // Only a prompt is followed by a pause, and by one: the requests
            // of a program already answered go on at once, one after the
            // other, and a request the driver signals later is fetched at
            // once. The pause ends early when the session closes.
            auto paused = WaitOne(*config_.exit_event, asked ? config_.request_interval_ms : 0);
            if (paused.signaled())
                break;
            asked = false;
            flt_request request{};
            uint32_t got = 0;
            if (!device.Control(IOCTL_CMD_GET_REQUEST, {},
                                {reinterpret_cast<uint8_t*>(&request), sizeof request}, got)) {
                // A device the session has closed is no failure to report.
                if (config_.device_valid()) {
                    LogError(
                        "Corvane: CProcessInfo: unable to send get request to filter driver \n");
                }
                break;
            }
            if (got == 0) {
                auto w = WaitAny({request_event.get(), &*config_.exit_event}, kWaitInfinite);
                if (w.signaled() && w.index == 0)
                    continue;
                if (w.signaled() && w.index == 1)
                    break;
                // A closing session's driver removes its events too: no error then.
                if (config_.device_valid())
                    LogError("Corvane: CProcessInfo: unexpected event signaled.\n");
                break;
            }
            if (got < sizeof request)
                continue;  // not a whole request: ask again
            uint32_t decision = Decide(request, &asked);
            if (!config_.device_valid()) {
                closed_during_prompt = true;
                break;
            }
            flt_answer answer{request.id, decision};
            uint32_t none = 0;
            if (!device.Control(IOCTL_CMD_SET_ANSWER,
                                {reinterpret_cast<const uint8_t*>(&answer), sizeof answer}, {},
                                none)) {
                if (config_.device_valid()) {
                    LogError("Corvane: CProcessInfo: unable to send response to filter driver \n");
                }
                break;
            }
        }
        if (!closed_during_prompt && config_.device_valid()) {
            LogError("Corvane: CProcessInfo: unexpected termination of firewall. \n");
        }
    }
    {
        std::lock_guard lock(answers_mutex_);
        answers_.clear();
    }
    if (config_.ui_event)
        config_.ui_event->Set();
}

std::optional<uint32_t> CProcessInfo::SilentAnswer(const flt_request& request) const {
    std::string path(request.name, strnlen(request.name, sizeof request.name));
    if (EqualsNoCase(path, kSystemProcessText))
        return kActionAllow;
    if (!config_.own_image_path.empty() && path == config_.own_image_path)
        return kActionAllow;
    std::lock_guard lock(answers_mutex_);
    for (const AnswerEntry& e : answers_) {
        if (!e.program.empty() && EqualsNoCase(e.program, path)) {
            if (e.answer != 0)
                return e.answer;
            break;
        }
    }
    for (const AnswerEntry& e : answers_) {
        if (e.pid == request.event.pid)
            return e.answer;
    }
    return std::nullopt;
}

uint32_t CProcessInfo::Decide(flt_request& request, bool* asked) {
    std::string path = ImagePath(request.event.pid).value_or(kUnknownProcessText);
    std::memset(request.name, 0, sizeof request.name);
    std::memcpy(request.name, path.data(), std::min(path.size(), kPathRoom - 1));
    path.assign(request.name, strnlen(request.name, sizeof request.name));

    auto silent = SilentAnswer(request);
    if (asked != nullptr)
        *asked = !silent;
    if (silent)
        return *silent;

    if (config_.set_child_window_flag)
        config_.set_child_window_flag(1);
    PromptAnswer reply;
    if (config_.prompt) {
        std::optional<GiveUpWatch> watch;
        if (config_.device)
            watch.emplace(*config_.device, request.id, *config_.prompt);
        reply = config_.prompt->Ask(request);
    }
    if (config_.set_child_window_flag)
        config_.set_child_window_flag(0);
    uint32_t answer = reply.answer == kActionAllow ? kActionAllow : kActionDeny;

    AnswerEntry entry;
    entry.answer = answer;
    // A program nobody can name is remembered for its process only and
    // never written down: by that name every such program would share it.
    if (path == kUnknownProcessText) {
        entry.pid = request.event.pid;
    } else if (reply.remember) {
        if (config_.filters.replace_rule) {
            config_.filters.replace_rule(
                path, path + (answer == kActionAllow ? "=allowall\n" : "=denyall\n"));
        }
        request.event.pid = 0;
        entry.program = path;
    } else {
        if (config_.filters.add_process)
            config_.filters.add_process("?" + path + "=ask");
        entry.pid = request.event.pid;
    }
    std::lock_guard lock(answers_mutex_);
    answers_.push_back(std::move(entry));
    return answer;
}

void CProcessInfo::PruneAnswers() {
    // Every running process: a list cut at some count would drop the answers
    // of processes beyond it while they still run.
    auto running = EnumProcesses(SIZE_MAX, config_.proc_root);
    std::lock_guard lock(answers_mutex_);
    std::erase_if(answers_, [&](const AnswerEntry& e) {
        if (e.pid == 0)
            return false;
        return !running || !std::binary_search(running->begin(), running->end(), e.pid);
    });
}

std::vector<AnswerEntry> CProcessInfo::Answers() const {
    std::lock_guard lock(answers_mutex_);
    return answers_;
}

}  // namespace cv
