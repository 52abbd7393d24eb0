#include "core/driver_interface/process_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fifo_event.h"
#include "tests/core/driver_interface/session_fixture.h"
#include "tests/support/filters_text.h"

namespace cv {
namespace {

using Lines = std::vector<std::string>;

flt_request Request(uint32_t id, int32_t pid, int32_t direction = kDirOut) {
    flt_request r{};
    r.id = id;
    r.event.pid = pid;
    r.event.direction = direction;
    r.event.protocol = kProtoTcp;
    r.event.src = {2, htons(40000), test::Ip("192.168.1.5"), {}};
    r.event.dst = {2, htons(80), test::Ip("10.0.0.7"), {}};
    return r;
}

// Answers from a script and records what it was shown.
class ScriptedPrompt : public ConnectionPrompt {
  public:
    PromptAnswer Ask(const flt_request& request) override {
        shown.push_back(request.name);
        PromptAnswer a = next;
        return a;
    }
    PromptAnswer next{kActionAllow, false};
    Lines shown;
};

class ProcessInfoTest : public ::testing::Test {
  protected:
    ProcessInfoTest() {
        f_.AddProcess(30, "/usr/bin/curl");
        f_.AddProcess(31, "/usr/bin/curl");
        f_.AddProcess(32, "/USR/BIN/CURL");
        f_.AddProcess(33, "SYSTEM");
        f_.AddProcess(34, "/opt/corvane/cvctl");
        f_.AddProcess(35, "/tmp/x/opt/corvane/cvctl");
        f_.AddProcess(36, "/opt/services.exe/tool");
    }

    // Decides a request of pid as the request loop does (the process list linked).
    uint32_t Decide(CProcessInfo& info, int32_t pid, std::string* shown_path = nullptr) {
        flt_request r = Request(1, pid);
        uint32_t answer = info.Decide(r);
        if (shown_path)
            *shown_path = r.name;
        return answer;
    }

    test::SessionFixture f_;
    ScriptedPrompt prompt_;
    Lines edits_;
};

TEST(PromptText, Headings) {
    EXPECT_EQ(PromptHeading(kDirOut),
              "A Local application is trying to connect to internet! \nHere are the details");
    EXPECT_EQ(PromptHeading(kDirIn),
              "A Remote application is trying to connect to your computer! \nHere are the details");
    EXPECT_STREQ(PromptProtocol(6), "TCP");
    EXPECT_STREQ(PromptProtocol(17), "UDP");
    EXPECT_STREQ(PromptProtocol(1), "IP");
}

TEST_F(ProcessInfoTest, Decisions) {
    CProcessInfo::Config c;
    c.prompt = &prompt_;
    c.filters.add_process = [this](const std::string& e) { edits_.push_back("add " + e); };
    c.filters.replace_rule = [this](const std::string& p, const std::string& e) {
        edits_.push_back("replace " + p + " " + e);
    };
    c.set_child_window_flag = [this](uint32_t v) {
        edits_.push_back("childs " + std::to_string(v));
    };
    c.proc_root = f_.Options().proc_root;
    c.own_image_path = "/opt/corvane/cvctl";
    c.device = f_.connector.OpenControlDevice();
    c.device_valid = [] { return true; };
    c.connector = &f_.connector;
    c.exit_event = *LocalEvent::Create(true, false);
    c.ui_event = *LocalEvent::Create(true, true);
    c.request_interval_ms = 0;
    auto exit_event = *c.exit_event;
    CProcessInfo info(std::move(c));

    // The thread links the process list, finds nothing to do and ends on exit.
    exit_event.Set();
    info.Run();

    // Silent: an unreadable process and the program's own image, nothing recorded.
    EXPECT_EQ(Decide(info, 33), kActionAllow);
    EXPECT_EQ(Decide(info, 34), kActionAllow);
    EXPECT_TRUE(prompt_.shown.empty());
    EXPECT_TRUE(edits_.empty());

    // A path that merely contains the program's path or a system name is asked.
    prompt_.next = {kActionDeny, false};
    EXPECT_EQ(Decide(info, 35), kActionDeny);
    EXPECT_EQ(Decide(info, 36), kActionDeny);
    EXPECT_EQ(prompt_.shown, (Lines{"/tmp/x/opt/corvane/cvctl", "/opt/services.exe/tool"}));

    // Allow without remembering: listed as asked once; the same process is
    // then allowed silently, another process of the program is asked again.
    prompt_.shown.clear();
    edits_.clear();
    prompt_.next = {kActionAllow, false};
    EXPECT_EQ(Decide(info, 30), kActionAllow);
    EXPECT_EQ(Decide(info, 30), kActionAllow);
    EXPECT_EQ(prompt_.shown.size(), 1u);
    EXPECT_EQ(edits_, (Lines{"childs 1", "childs 0", "add ?/usr/bin/curl=ask"}));

    // Deny remembered: the program is denied silently in every process.
    edits_.clear();
    prompt_.next = {kActionDeny, true};
    EXPECT_EQ(Decide(info, 31), kActionDeny);
    EXPECT_EQ(edits_,
              (Lines{"childs 1", "childs 0", "replace /usr/bin/curl /usr/bin/curl=denyall\n"}));
    prompt_.next = {kActionAllow, false};
    EXPECT_EQ(Decide(info, 30), kActionDeny) << "the remembered program answer comes first";
    EXPECT_EQ(Decide(info, 32), kActionDeny) << "program paths compare without case";
    EXPECT_EQ(prompt_.shown.size(), 2u);

    // A process that is gone: its own answer goes with the pruning, the
    // remembered one stays.
    std::string missing;
    EXPECT_EQ(Decide(info, 99, &missing), kActionAllow);
    EXPECT_EQ(missing, "System Process");
    // Remembered, an answer for a program nobody can name stays with its
    // process: by that name it would answer for every such program.
    edits_.clear();
    prompt_.next = {kActionAllow, true};
    EXPECT_EQ(Decide(info, 98), kActionAllow);
    EXPECT_EQ(edits_, (Lines{"childs 1", "childs 0"}));
    EXPECT_EQ(info.Answers().back().pid, 98);
    EXPECT_TRUE(info.Answers().back().program.empty());
    auto before = info.Answers();
    f_.RemoveProcess(36);
    info.PruneAnswers();
    auto after = info.Answers();
    EXPECT_EQ(before.size() - after.size(), 3u) << "the entries of 36, 98 and 99";
    for (const auto& e : after)
        EXPECT_TRUE(e.pid == 0 || e.pid == 30 || e.pid == 35);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const AnswerEntry& e) {
        return e.pid == 0 && e.program == "/usr/bin/curl";
    }));
}

TEST_F(ProcessInfoTest, PruningKeepsAnswersOfEveryRunningProcess) {
    CProcessInfo::Config c;
    c.prompt = &prompt_;
    c.proc_root = f_.Options().proc_root;
    c.device = f_.connector.OpenControlDevice();
    c.device_valid = [] { return true; };
    c.connector = &f_.connector;
    c.exit_event = *LocalEvent::Create(true, false);
    c.ui_event = *LocalEvent::Create(true, true);
    c.exit_event->Set();
    CProcessInfo info(std::move(c));
    info.Run();  // links the process list

    // More processes than a list of 1024 holds; the asked one has the highest id.
    for (int pid = 1000; pid < 2100; ++pid)
        f_.AddProcess(pid, "/usr/bin/sleep");
    f_.AddProcess(9000, "/usr/bin/ssh");
    EXPECT_EQ(Decide(info, 9000), kActionAllow);
    info.PruneAnswers();
    ASSERT_EQ(info.Answers().size(), 1u) << "the answer of a running process was pruned";
    EXPECT_EQ(info.Answers()[0].pid, 9000);
    f_.RemoveProcess(9000);
    info.PruneAnswers();
    EXPECT_TRUE(info.Answers().empty());
}

// The recording device, with a requester event that the driver has removed.
class RemovedRequesterConnector : public DriverConnector {
  public:
    explicit RemovedRequesterConnector(DriverConnector& devices) : devices_(devices) {
        created_ = FifoEvent::Create(events_.path(), kRequesterEventName);
    }
    std::unique_ptr<ControlDevice> OpenControlDevice() override {
        return devices_.OpenControlDevice();
    }
    std::unique_ptr<ControlDevice> OpenInfoDevice() override { return devices_.OpenInfoDevice(); }
    std::unique_ptr<Waitable> OpenDriverEvent(const std::string& name) override {
        auto opened = FifoEvent::Open(events_.path(), name);
        if (created_)
            created_->Remove();
        if (!opened)
            return nullptr;
        return std::make_unique<FifoEvent>(std::move(*opened));
    }

  private:
    DriverConnector& devices_;
    test::TempDir events_;
    std::optional<FifoEvent> created_;
};

TEST_F(ProcessInfoTest, RemovedRequestEventEndsTheLoop) {
    const struct {
        bool device_valid;
        Lines messages;
    } cases[] = {
        {true,
         {"Corvane: CProcessInfo: unexpected event signaled.\n",
          "Corvane: CProcessInfo: unexpected termination of firewall. \n"}},
        {false, {}},
    };
    for (const auto& c : cases) {
        RemovedRequesterConnector connector(f_.connector);
        CProcessInfo::Config config;
        config.proc_root = f_.Options().proc_root;
        config.device = connector.OpenControlDevice();
        config.device_valid = [&] { return c.device_valid; };
        config.connector = &connector;
        config.exit_event = *LocalEvent::Create(true, false);
        config.ui_event = *LocalEvent::Create(true, true);
        config.request_interval_ms = 0;
        LocalEvent ui = *config.ui_event;
        CProcessInfo info(std::move(config));
        info.Run();
        EXPECT_EQ(f_.log().Take(), c.messages) << c.device_valid;
        EXPECT_TRUE(ui.IsSet()) << "the ended thread lets the session close";
    }
}

// A prompt that waits until the test lets it answer.
class HeldPrompt : public ConnectionPrompt {
  public:
    PromptAnswer Ask(const flt_request& request) override {
        path = request.name;
        entered.Set();
        // Bounded, so a close that never comes fails the test instead of hanging it.
        EXPECT_TRUE(WaitOne(release, 30000).signaled()) << "the prompt was never released";
        return answer;
    }
    LocalEvent entered = *LocalEvent::Create(true, false);
    LocalEvent release = *LocalEvent::Create(true, false);
    PromptAnswer answer{kActionAllow, true};
    std::string path;
};

const std::string kFilters = test::AllowAllFilters();

TEST(ProcessInfoSession, AnswersHeldRequestAndRemembersInFilters) {
    test::SessionFixture f;
    f.WriteFilters(kFilters);
    f.AddProcess(40, "/usr/bin/curl");
    HeldPrompt prompt;
    prompt.release.Set();
    DriverInterface di(f.connector, f.Options(&prompt));
    ASSERT_TRUE(di.OpenDriver());
    f.driver.HoldRequest(Request(7, 40));
    ASSERT_TRUE(WaitOne(f.driver.answered(), 30000).signaled());

    EXPECT_EQ(f.driver.Answers(), (std::map<uint32_t, uint32_t>{{7, kActionAllow}}));
    EXPECT_EQ(prompt.path, "/usr/bin/curl");
    EXPECT_EQ(f.Filters(),
              "[_main_]\ndefault=allowall\n/usr/bin/curl=allowall\n\n[_users_]\n*=*\n[allowall]\n"
              "ALLOW * * FROM ANY TO ANY\n");
    // The same program again: silent.
    prompt.entered.Reset();
    f.driver.HoldRequest(Request(8, 40));
    ASSERT_TRUE(WaitOne(f.driver.answered(), 30000).signaled());
    EXPECT_FALSE(prompt.entered.IsSet());
    EXPECT_TRUE(di.CloseDriver());
}

TEST(ProcessInfoSession, CloseDuringPromptWaitsAndSendsNoAnswer) {
    test::SessionFixture f;
    f.WriteFilters(kFilters);
    f.AddProcess(40, "/usr/bin/curl");
    HeldPrompt prompt;
    DriverInterface di(f.connector, f.Options(&prompt));
    ASSERT_TRUE(di.OpenDriver());
    f.driver.HoldRequest(Request(9, 40));
    ASSERT_TRUE(WaitOne(prompt.entered, 30000).signaled());

    std::thread closer([&] { EXPECT_TRUE(di.CloseDriver()); });
    // The close has invalidated and cancelled the device; it now waits for the prompt.
    ASSERT_TRUE(WaitOne(f.connector.cancel_event(), 30000).signaled());
    prompt.release.Set();
    closer.join();
    EXPECT_TRUE(f.driver.Answers().empty()) << "an answer after the close is not sent";
    EXPECT_NE(f.Filters().find("/usr/bin/curl=allowall"), std::string::npos)
        << "the user's remembered choice is kept for the next session";

    for (const auto& m : f.log().Take())
        EXPECT_EQ(m.find("CProcessInfo"), std::string::npos) << m;
}

// The owner thread closing while a prompt is open: the pump keeps running
// (here it answers the prompt, as the GUI's event loop would), and calls made
// from inside the pump are refused instead of waiting for themselves.
TEST(ProcessInfoSession, OwnerCloseRunsThePumpUntilThePromptIsAnswered) {
    test::SessionFixture f;
    f.WriteFilters(kFilters);
    f.AddProcess(40, "/usr/bin/curl");
    HeldPrompt prompt;
    int pumps = 0;
    DriverInterface* session = nullptr;
    DriverInterfaceOptions options = f.Options(&prompt);
    options.pump = [&] {
        if (++pumps > 1)
            return;
        EXPECT_FALSE(session->CloseDriver()) << "a nested step is refused";
        EXPECT_FALSE(session->OpenDriver()) << "a nested step is refused";
        EXPECT_TRUE(session->is_open());
        prompt.release.Set();
    };
    DriverInterface di(f.connector, std::move(options));
    session = &di;
    ASSERT_TRUE(di.OpenDriver());
    f.driver.HoldRequest(Request(9, 40));
    ASSERT_TRUE(WaitOne(prompt.entered, 30000).signaled());

    EXPECT_TRUE(di.CloseDriver());
    EXPECT_GE(pumps, 1);
    EXPECT_FALSE(di.is_open());
    EXPECT_TRUE(f.driver.Answers().empty()) << "an answer after the close is not sent";
}

// The driver is lost while a prompt is open: the restart thread's close waits
// for the prompt, and the owner thread, waiting for that restart, keeps
// running the pump, which answers the prompt.
TEST(ProcessInfoSession, OwnerWaitingForARestartRunsThePump) {
    test::SessionFixture f;
    f.WriteFilters(kFilters);
    f.AddProcess(40, "/usr/bin/curl");
    std::atomic<bool> lose{false};
    f.connector.SetHandler([&](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        if (c.code == IOCTL_CMD_GET_EVENTS && c.device == 0 && lose)
            return std::nullopt;
        if (c.code == IOCTL_CMD_GET_REQUEST && c.device == 0) {
            flt_request r = Request(9, 40);
            const auto* p = reinterpret_cast<const uint8_t*>(&r);
            return std::vector<uint8_t>(p, p + sizeof r);
        }
        return std::vector<uint8_t>{};
    });
    HeldPrompt prompt;
    int pumps = 0;
    DriverInterfaceOptions options = f.Options(&prompt);
    options.pump = [&] {
        ++pumps;
        prompt.release.Set();
    };
    DriverInterface di(f.connector, std::move(options));
    ASSERT_TRUE(di.OpenDriver());
    ASSERT_TRUE(WaitOne(prompt.entered, 30000).signaled());
    lose = true;
    f.connector.dispatcher_event().Set();
    // The restart thread has taken the session and cancelled the first device.
    ASSERT_TRUE(WaitOne(f.connector.cancel_event(), 30000).signaled());

    EXPECT_TRUE(di.is_open()) << "waits for the restart, which reopens";
    EXPECT_GE(pumps, 1);
    EXPECT_EQ(f.connector.opens(), 2);
    EXPECT_TRUE(di.CloseDriver());
}

}  // namespace
}  // namespace cv
