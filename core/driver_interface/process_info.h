// CProcessInfo: the thread that answers the driver's permission requests. It
// takes the oldest held connection, answers silently where it can (a
// process without an image, this program itself, answers given in this session) or
// asks the user through the prompt, sends the answer and records it in
// filters.dat. States: serving (ui event reset), prompting, ended (ui event
// set, so a closing session may finish).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/flt_records.h"
#include "core/driver_interface/control_device.h"
#include "platform/local_event.h"
#include "platform/process_list.h"

namespace cv {

struct PromptAnswer {
    uint32_t answer = kActionDeny;  // 1 allow, 2 deny
    bool remember = false;
};

// The connection prompt: the GUI's dialog, or a terminal prompt.
//
// Ask is called on the request thread (CProcessInfo), never on the GUI
// thread, one request at a time. A window implementation must not create
// widgets there: it hands the request to the GUI thread (a queued call) and
// blocks until the window has been answered. While it blocks, the session's
// ui event stays reset, so a close waits; a close on the owner thread runs
// DriverInterfaceOptions::pump meanwhile, so the GUI thread can still show
// and answer the window. An answer given after the close began is not sent.
// Abandoning the prompt (ending it as Deny) is the front end's choice.
class ConnectionPrompt {
  public:
    virtual ~ConnectionPrompt() = default;
    // Shows the request (its path field filled in) and waits for the answer.
    virtual PromptAnswer Ask(const flt_request& request) = 0;
    // While Ask waits, from another thread: the program has given the
    // connection up (closed its socket, ended); the answer still counts
    // for its later connections.
    virtual void GivenUp() {}
    // While Ask waits, from the session's owner thread: the session is
    // closing and the answer will not be sent; the prompt ends at once (as
    // Deny, not remembered) instead of waiting for the user.
    virtual void SessionEnded() {}
};

// What a prompt says of a connection its program has given up.
inline constexpr const char* kGivenUpText = "The program has given up this connection.";

// "A Local application is trying to connect to internet! \nHere are the
// details" for out, the "A Remote ... your computer" form for in.
std::string PromptHeading(int32_t direction);
// "TCP", "UDP" or "IP".
const char* PromptProtocol(uint32_t protocol);

// The edits of filters.dat a decision makes (each takes the filters lock).
struct FiltersEditor {
    std::function<void(const std::string& entry)> add_process;
    std::function<void(const std::string& path, const std::string& entry)> replace_rule;
};

struct AnswerEntry {
    int32_t pid = 0;      // 0: remembered by program path
    std::string program;  // the image path of a remembered answer
    uint32_t answer = 0;
};

class CProcessInfo {
  public:
    struct Config {
        std::shared_ptr<ControlDevice> device;
        std::function<bool()> device_valid;    // false once the session closed the device
        DriverConnector* connector = nullptr;  // opens the requester event
        std::optional<LocalEvent> exit_event;
        std::optional<LocalEvent> ui_event;
        ConnectionPrompt* prompt = nullptr;
        FiltersEditor filters;
        std::function<void(uint32_t)> set_child_window_flag;  // may be empty
        std::string proc_root = kProcRoot;
        std::string own_image_path;     // allowed silently, compared exactly
        int request_interval_ms = 100;  // pause after a prompt, before the next request
    };

    explicit CProcessInfo(Config config);

    // The thread's whole work: serve until the exit event or a failure.
    void Run();

    // Removes the entries of processes that no longer run (the one-second
    // timer of the session). Safe beside Run.
    void PruneAnswers();

    std::vector<AnswerEntry> Answers() const;

    // The answer for a request whose path field is filled; asks when needed
    // (asked, when given, tells whether it did).
    uint32_t Decide(flt_request& request, bool* asked = nullptr);

  private:
    bool LinkProcessList();
    std::optional<std::string> ImagePath(int32_t pid) const;
    std::optional<uint32_t> SilentAnswer(const flt_request& request) const;

    Config config_;
    bool process_list_linked_ = false;
    mutable std::mutex answers_mutex_;
    std::vector<AnswerEntry> answers_;
};

}  // namespace cv
