// cvctl session: the program's driver session without a desktop. It starts as
// the program does (ProgramStartup: single-instance guard, the four lock
// files, the settings root, hosts.dat, the log folder), opens the driver
// session on the install folder's filters.dat, writes the daily traffic log,
// asks about held connections in the terminal and takes the commands stop,
// resume, reload and quit on standard input. SIGINT and SIGTERM end it as
// quit does. With --unattended nobody is asked: standard input is not read,
// the setting answers every prompt, and SIGHUP reloads filters.dat.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include "cli/command.h"
#include "cli/rule_hint.h"
#include "cli/session_console.h"
#include "cli/unattended_prompt.h"
#include "common/object_names.h"
#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/driver_interface.h"
#include "core/driver_interface/filters_file.h"
#include "core/shell/error_reports.h"
#include "core/shell/program_startup.h"
#include "core/shell/reload_request.h"
#include "platform/daemon_access.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/object_dirs.h"
#include "platform/unique_fd.h"

namespace cv::cli {

namespace {

// Error reports posted from any thread, taken by the session's loop.
class ReportQueue {
  public:
    // The event is manual-reset and starts unset, so it keeps poll returning until Take clears it.
    ReportQueue() : ready_(*LocalEvent::Create(true, false)) {
        SetMainWindowReceiver([this](unsigned msg, uintptr_t, intptr_t code) {
            if (msg != kWmErrorReport)
                return;
            // Pushing the code and setting the event share one lock with Take, so Take cannot
            // reset the event while leaving a fresh code behind in the queue.
            std::lock_guard lock(mutex_);
            codes_.push_back(code);
            ready_.Set();
        });
    }
    // The receiver captures this object, so it has to be replaced by an empty one before the queue
    // goes away.
    ~ReportQueue() { SetMainWindowReceiver({}); }
    LocalEvent& ready() { return ready_; }
    // Hands over all waiting codes at once and leaves the queue empty. A code posted just after
    // the lock is released sets the event again and is found on the next pass of the loop.
    std::deque<intptr_t> Take() {
        std::lock_guard lock(mutex_);
        ready_.Reset();
        return std::exchange(codes_, {});
    }

  private:
    std::mutex mutex_;
    std::deque<intptr_t> codes_;
    LocalEvent ready_;
};

class Session {
  public:
    Session(const CommandContext& ctx, std::optional<UnattendedAnswer> unattended)
        : ctx_(ctx),
          console_(STDIN_FILENO, ctx.out),
          prompt_(console_),
          unattended_(unattended),
          unattended_prompt_(ctx.install_dir, unattended.value_or(UnattendedAnswer::kDeny),
                             [this](const std::string& text) { console_.Print(text); }),
          startup_(StartupOptions{ctx.install_dir, {}, {}, {}}),
          printer_([this](const std::string& export_name, const std::string& message) {
              std::string text = message;
              while (!text.empty() && text.back() == '\n')
                  text.pop_back();
              PrintLogged(export_name + ": " + text);
          }) {}

    int Run() {
        // ShutDown follows a failed start as well, so it has to cope with a session_ that was
        // never created.
        if (!StartUp()) {
            ShutDown();
            return 1;
        }

        int code = Serve();
        ShutDown();
        return code;
    }

  private:
    bool StartUp() {
        switch (startup_.Start()) {
            case ProgramStartup::Outcome::kStarted:
                break;
            case ProgramStartup::Outcome::kAlreadyRunning:
                std::fprintf(ctx_.err, "cvctl: Corvane is running already\n");
                return false;
            case ProgramStartup::Outcome::kUnsafeSessionDir:
                std::fprintf(ctx_.err, "cvctl: refusing the session folder: %s\n",
                             startup_.unsafe_reason().c_str());
                return false;
            case ProgramStartup::Outcome::kGuardFailed:
                std::fprintf(ctx_.err, "cvctl: cannot take the single-instance guard in %s\n",
                             startup_.session_dir().c_str());
                return false;
            case ProgramStartup::Outcome::kLockFailed:
                std::fprintf(ctx_.err, "cvctl: cannot create the lock %s in %s\n",
                             startup_.failed_lock(), startup_.session_dir().c_str());
                return false;
        }
        if (!startup_.log_folder_ready()) {
            std::fprintf(ctx_.err,
                         "cvctl: cannot create the folder %s/log: no traffic line is written\n",
                         ctx_.install_dir.c_str());
        }

        // Signals are taken by the loop only: every thread started below inherits the mask.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (unattended_)
            sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        ::signal(SIGPIPE, SIG_IGN);
        if (!signals_ || (!unattended_ && !console_.Start())) {
            std::fprintf(ctx_.err, "cvctl: cannot set up the terminal\n");
            return false;
        }

        DriverInterfaceOptions options;
        options.install_folder = ctx_.install_dir;
        options.prompt =
            unattended_ ? static_cast<ConnectionPrompt*>(&unattended_prompt_) : &prompt_;
        options.set_child_window_flag = startup_.ChildWindowFlagWriter();
        options.dropped_rule = [this](const std::string& section, int line,
                                      const std::string& text) {
            std::string hint = RuleSyntaxHint(text);
            console_.Print(
                RuleLinePlace(kFiltersFileName, JoinPath(ctx_.install_dir, kFiltersFileName),
                              section, line) +
                " the line is dropped: \"" + text + "\"" + (hint.empty() ? "" : " (" + hint + ")"));
        };
        session_.emplace(connector_, std::move(options));
        if (!SwitchFirewallOn()) {
            // A daemon that is not running, or refused, was told as such:
            // nothing is missing.
            HandleReports(connector_.ControlOpenFailure().empty() ? 0 : kErrorDriverMissing);
            return false;
        }
        reloads_ = ReloadRequests::Listen();
        if (unattended_) {
            console_.Print(std::string("Unattended: what a prompt would ask is answered by "
                                       "unattended=") +
                           UnattendedAnswerName(*unattended_) + " (" + kServerSettingsName +
                           "); cvctl reload or SIGHUP reloads filters.dat, SIGTERM ends the "
                           "session.");
        } else {
            console_.Print(
                "Commands: stop, resume, reload, quit. Run programs under the firewall with "
                "cv_run PROGRAM [ARG...].");
        }
        return true;
    }

    // The logged messages, held while the useful line is not printed yet.
    void PrintLogged(const std::string& text) {
        {
            std::lock_guard lock(held_mutex_);
            if (holding_) {
                held_.push_back(text);
                return;
            }
        }
        console_.Print(text);
    }
    void HoldLogged(bool hold) {
        std::vector<std::string> held;
        {
            std::lock_guard lock(held_mutex_);
            holding_ = hold;
            held.swap(held_);
        }
        for (const std::string& text : held)
            console_.Print(text);
    }

    bool SwitchFirewallOn() {
        // What the user can act on comes first, the loader's messages after it.
        HoldLogged(true);
        bool opened = session_->OpenDriver();
        if (!opened) {
            std::string why = connector_.ControlOpenFailure();
            if (!why.empty())
                console_.Print("cvctl: " + why);
            std::string fault = session_->load_fault();
            if (!fault.empty())
                console_.Print("The firewall is off: " + fault);
            HoldLogged(false);
            if (!fault.empty())
                LogEvent("Firewall Stopped.");
            return false;
        }
        HoldLogged(false);
        std::string other_version = DaemonVersionMismatch(DriverObjectDir());
        if (!other_version.empty())
            console_.Print("cvctl: warning: " + other_version);
        LogEvent("Firewall Started.");
        console_.Print("Firewall is Activated!");
        return true;
    }

    // Serves until quit, a signal or a report that ends the program.
    int Serve() {
        while (true) {
            pollfd fds[4] = {{signals_.get(), POLLIN, 0},
                             {console_.command_event().WaitFd(), POLLIN, 0},
                             {reports_.ready().WaitFd(), POLLIN, 0},
                             {reloads_ ? reloads_->fd() : -1, POLLIN, 0}};
            int n = ::poll(fds, 4, 1000);
            if (n < 0 && errno != EINTR)
                return 1;
            if (fds[0].revents && !TakeSignals())
                return 0;
            if (fds[2].revents && !HandleReports())
                return 1;
            // cvctl changed filters.dat.
            if (fds[3].revents && reloads_->Take() && !Command("reload"))
                return 0;
            if (fds[1].revents) {
                while (auto line = console_.NextCommand()) {
                    if (!Command(*line))
                        return 0;
                }
                if (console_.input_ended() && !input_end_told_) {
                    input_end_told_ = true;
                    console_.Print(
                        "End of input: held connections are denied from now on; "
                        "SIGINT or SIGTERM ends the session.");
                }
            }
            // The one-second timer of the running firewall.
            session_->PruneAnswers();
        }
    }

    // false for an end signal; SIGHUP reloads.
    bool TakeSignals() {
        signalfd_siginfo info;
        bool go_on = true, reload = false;
        while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGHUP)
                reload = true;
            else
                go_on = false;
        }
        return go_on && (!reload || Command("reload"));
    }

    // false: the program ends. A report of code `untold` is not printed.
    bool HandleReports(intptr_t untold = 0) {
        bool go_on = true;
        // Goes through all codes even after one that ends the program, so later messages are still
        // printed. Leaving a code untold affects its text only: it can still end the program.
        for (intptr_t code : reports_.Take()) {
            const ErrorReport* report = FindErrorReport(code);
            if (report && code != untold)
                console_.Print(report->text);
            if (ErrorReportEndsProgram(code))
                go_on = false;
        }
        return go_on;
    }

    // false for quit.
    bool Command(const std::string& raw) {
        std::string line = raw;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty())
            return true;
        if (line == "quit")
            return false;
        if (line == "stop") {
            if (!session_->is_open()) {
                console_.Print("Firewall Should be Activated to Stop the Internet Access!");
            } else if (session_->access_stopped()) {
                console_.Print("Internet access is stopped already; \"resume\" restores it.");
            } else {
                session_->StopAll();
                console_.Print(
                    "Internet access is stopped: every connection of the programs the firewall "
                    "decides is denied.");
            }
        } else if (line == "resume") {
            if (!session_->access_stopped()) {
                console_.Print("Internet access is not stopped.");
            } else {
                session_->ResumeAll();
                console_.Print(session_->is_open() ? "Internet access is restored."
                                                   : "Firewall is Deactivated!");
            }
        } else if (line == "reload") {
            if (session_->access_stopped()) {
                console_.Print("Internet access is stopped: \"resume\" loads filters.dat.");
            } else if (session_->is_open() ? session_->Reload() : SwitchFirewallOn()) {
                console_.Print("filters.dat is loaded.");
            } else if (session_->is_open()) {
                console_.Print("filters.dat is not loaded: the rules loaded before stay in force.");
            } else {
                console_.Print("Firewall is Deactivated!");
            }
        } else {
            console_.Print("Unknown command \"" + line + "\": stop, resume, reload or quit.");
        }
        return true;
    }

    // Abort comes first because a prompting thread may be blocked in WaitAnswerLine without a
    // timeout. The log line and message appear only when CloseDriver returns true, so a start that
    // failed early prints neither.
    void ShutDown() {
        // A prompt in progress ends with Deny; the closed session does not send it.
        console_.Abort();
        if (session_ && session_->CloseDriver()) {
            LogEvent("Firewall Stopped.");
            console_.Print("Firewall is Deactivated!");
        }
        // Destroys the session here, while the prompt, the console and the connector it uses are
        // all still alive.
        session_.reset();
    }

    const CommandContext& ctx_;
    SessionConsole console_;
    TerminalPrompt prompt_;
    std::optional<UnattendedAnswer> unattended_;
    UnattendedPrompt unattended_prompt_;
    ProgramStartup startup_;  // outlives the session: its end removes the lock files
    std::mutex held_mutex_;   // before the printer, which uses them
    bool holding_ = false;
    std::vector<std::string> held_;
    ScopedLogObserver printer_;
    ReportQueue reports_;
    bool input_end_told_ = false;
    UniqueFd signals_;
    std::optional<ReloadRequests> reloads_;
    DeviceConnector connector_;
    std::optional<DriverInterface> session_;
};

int RunSession(const CommandContext& ctx) {
    if (ctx.args.size() > 1 || (ctx.args.size() == 1 && ctx.args[0] != "--unattended")) {
        std::fprintf(ctx.err, "usage: cvctl session [--unattended]\n");
        return 2;
    }
    std::optional<UnattendedAnswer> unattended;
    if (!ctx.args.empty()) {
        std::string bad;
        unattended = ReadUnattendedAnswer(ctx.install_dir, &bad);
        if (!unattended) {
            std::fprintf(ctx.err,
                         "cvctl: %s/%s: unattended=%s: the value is deny, allow or "
                         "allow-and-log\n",
                         ctx.install_dir.c_str(), kServerSettingsName, bad.c_str());
            return 2;
        }
    }
    Session session(ctx, unattended);
    return session.Run();
}

}  // namespace

CV_CLI_COMMAND(session, "session [--unattended]",
               "the driver session: traffic log, connection prompts, stop/resume/reload/quit; "
               "--unattended: nobody asked, corvane.conf's unattended= answers",
               RunSession);

}  // namespace cv::cli
