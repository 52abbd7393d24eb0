// The intrusion-protection switch of the main window on IpsProtection: a
// protection component loaded on the protection thread (the tests' own, with
// and without "DisableIps"), the "exit" datagram caught on a port of the
// test's, the messenger a script that notes each start, and CV_DESTROY_NOTIFY
// caught on a socket in the session's windows/ folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/features/intrusion_protection.h"
#include "platform/unique_fd.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

using namespace cv::shell;

const std::string kWithDisable = std::string(CV_TEST_BIN_DIR) + "/libtest_ips_with_disable.so";
const std::string kWithoutDisable =
    std::string(CV_TEST_BIN_DIR) + "/libtest_ips_without_disable.so";
constexpr const char* kMessengerScript =
    "#!/bin/sh\necho started >> \"$CV_TEST_IPS_RECORD.messenger\"\n";

int Count(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// A datagram socket: "exit" on a UDP port of 127.0.0.1, or a registered
// message in the windows/ folder.
class Catcher {
  public:
    static Catcher Udp() {
        Catcher c(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
            c.port_ = ntohs(a.sin_port);
        return c;
    }
    static Catcher InWindowsFolder(const std::string& session_dir) {
        Catcher c(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        std::string dir = session_dir + "/windows";
        ::mkdir(dir.c_str(), 0700);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = dir + "/test";
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(c.fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return c;
    }
    uint16_t port() const { return port_; }
    // Every datagram that came, with the sender's address for UDP.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        char data[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        for (ssize_t n; (n = ::recvfrom(fd_.get(), data, sizeof data, 0,
                                        reinterpret_cast<sockaddr*>(&from), &len)) >= 0;
             len = sizeof from) {
            std::string text(data, static_cast<size_t>(n));
            if (port_ != 0) {
                char ip[INET_ADDRSTRLEN] = "";
                ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                text += std::string(" from ") + ip;
            }
            out.push_back(text);
        }
        return out;
    }

  private:
    explicit Catcher(int fd) : fd_(fd) {}
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// The main window with protection stored on and a component of the test's.
class Harness {
  public:
    explicit Harness(const std::string& library, std::function<int()> alert_settings = {}) {
        ::setenv("CV_TEST_IPS_RECORD", record_.c_str(), 1);
        ::setenv("CV_SESSION_DIR", SessionDir().c_str(), 1);
        std::string messenger = f->install().Write(kMessengerName, kMessengerScript);
        ::chmod(messenger.c_str(), 0755);
        f->SetSwitches(0, 1, 0);
        CompanionWindows w;
        w.intrusion_protection = [this, library] {
            IpsProtectionOptions o;
            o.install_folder = f->install().path();
            o.library = library;
            o.exit_port = exit.port();
            auto made = std::make_unique<IpsProtection>(std::move(o));
            ips = made.get();
            return made;
        };
        w.alert_settings = std::move(alert_settings);
        f->Start(std::move(w));
    }
    ~Harness() {
        f.reset();
        // A WM_IPS_FINISHED still queued for this window is dropped here,
        // not delivered to the next test's window.
        QCoreApplication::processEvents();
        ::unsetenv("CV_SESSION_DIR");
    }

    std::string Record() const { return dir_.Read("record"); }
    int Messengers() const { return Count(dir_.Read("record.messenger"), "started"); }
    // The messenger runs detached: its line may come a little later.
    bool MessengerStarted() const {
        return ProcessEventsUntil([&] { return Messengers() > 0; });
    }
    bool WaitForRecord(const std::string& line, int times = 1) const {
        return ProcessEventsUntil([&] { return Count(Record(), line) >= times; });
    }
    bool WaitUntilOff() {
        return ProcessEventsUntil([&] { return !f->window().switches().protection_on(); });
    }
    bool On() { return f->window().switches().protection_on(); }
    std::string SessionDir() const {
        return static_cast<const SessionFixture&>(*f).session().path();
    }

  private:
    TempDir dir_;
    std::string record_ = dir_.File("record");

  public:
    std::optional<ShellFixture> f{std::in_place};
    IpsProtection* ips = nullptr;
    Catcher exit = Catcher::Udp();
    Catcher notices = Catcher::InWindowsFolder(SessionDir());
};

TEST(IntrusionSwitch, OnAndOffThroughTheComponent) {
    Harness h(kWithDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.Record();
    EXPECT_TRUE(h.On());
    EXPECT_TRUE(h.MessengerStarted());
    h.f->Click(kIdIntrusionCategory);
    EXPECT_EQ(h.f->Status(), "Maximum Intrusion Protection has been Activated!");
    EXPECT_EQ(h.f->log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is activated."});

    h.f->Click(kIdIntrusionSwitch);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(h.Record(), "enable 1\ndisable\ndisabled\nleft\n");
    EXPECT_EQ(h.exit.Take(), std::vector<std::string>{"exit from 127.0.0.1"});
    EXPECT_EQ(h.f->Status(), "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(h.f->Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    EXPECT_EQ(h.f->log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
    EXPECT_TRUE(h.f->TakeBoxes().empty());
    EXPECT_EQ(h.Messengers(), 1);
}

TEST(IntrusionSwitch, WithoutDisableIpsTheThreadIsCancelled) {
    Harness h(kWithoutDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.Record();
    h.f->log().Take();

    h.f->Click(kIdIntrusionSwitch);
    ASSERT_TRUE(h.WaitUntilOff());
    // Left by the cancellation, not by a return after a stop request.
    EXPECT_EQ(h.Record(), "enable 1\nleft\n");
    EXPECT_TRUE(h.exit.Take().empty());
    EXPECT_FALSE(h.f->Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    EXPECT_EQ(h.f->log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
    EXPECT_TRUE(h.f->TakeBoxes().empty());

    // Switched on again, it runs a new thread.
    h.f->Click(kIdIntrusionSwitch);
    ASSERT_TRUE(h.WaitForRecord("enable 1", 2)) << h.Record();
    EXPECT_TRUE(h.On());
}

TEST(IntrusionSwitch, ChangedAlertSettingsRestartTheComponentQuietly) {
    Harness h(kWithDisable, [] { return kDialogOk; });
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.Record();
    ASSERT_TRUE(h.MessengerStarted());
    h.f->Click(kIdIntrusionCategory);
    h.f->log().Take();

    h.f->Click(kIdCustomAlerts);
    ASSERT_TRUE(h.WaitForRecord("enable 1", 2)) << h.Record();
    EXPECT_EQ(h.Record(), "enable 1\ndisable\ndisabled\nleft\nenable 1\n");
    EXPECT_TRUE(h.On());
    EXPECT_TRUE(h.f->Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_EQ(h.f->Status(), "Maximum Intrusion Protection has been Activated!");
    EXPECT_TRUE(h.notices.Take().empty());
    EXPECT_TRUE(h.f->log().Take().empty());
    EXPECT_EQ(h.Messengers(), 1);

    // The restarted component is stopped as the first was.
    h.f->Click(kIdIntrusionSwitch);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(Count(h.Record(), "left"), 2);
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
}

TEST(IntrusionSwitch, AComponentThatEndedIsNotAskedToStop) {
    TempDir dir;
    const std::string fifo = dir.File("end");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("CV_TEST_IPS_FAIL_ON", fifo.c_str(), 1);
    Harness h(kWithDisable);
    ::unsetenv("CV_TEST_IPS_FAIL_ON");
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.Record();
    { std::ofstream(fifo) << 'x'; }
    // Its end is posted but not handled yet when the switch goes off.
    ASSERT_TRUE(WaitUntil([&] { return h.ips->ThreadReturned(); }));
    h.f->Button(kIdIntrusionSwitch)->click();
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(h.f->TakeBoxes(), std::vector<std::string>{
                                    "Sorry! Unable to run Intrusion Protection System.Try Again!"});
    EXPECT_EQ(h.Record(), "enable 1\nleft\n");
    EXPECT_TRUE(h.exit.Take().empty());
}

TEST(IntrusionSwitch, AMissingComponentIsReported) {
    // No library at all, and a library without "EnableIps".
    for (const std::string& library : {std::string("libCv_Ips_not_installed.so"),
                                       std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so"}) {
        Harness h(library);
        ASSERT_TRUE(h.WaitUntilOff()) << library;
        EXPECT_EQ(h.f->log().Take(), (std::vector<std::string>{
                                         "Intrusion Protection System is unavailable.",
                                         "LogEvent: Intrusion Protection System is deactivated."}))
            << library;
        EXPECT_EQ(h.f->TakeBoxes(), std::vector<std::string>{"Corvane Personal Firewall Components "
                                                             "are missing. Please re-install."});
        EXPECT_FALSE(h.f->Button(kIdIntrusionSwitch)->isChecked());
        EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    }
}

TEST(IntrusionSwitch, TheProgramsEndStopsARunningProtection) {
    Harness h(kWithDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.Record();
    h.f->window().OnCommand(kCmdExit);
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    // The window's end waits for the thread the exit path asked to stop.
    h.f.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.Record(), "enable 1\ndisable\ndisabled\nleft\n");
}

}  // namespace
}  // namespace cv::test
