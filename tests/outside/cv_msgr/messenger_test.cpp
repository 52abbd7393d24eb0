// Cv_msgr as the program starts it: a copy in an install folder of the
// test's (its log/security.log written by the test), the session and
// settings folders of the test, a private session bus.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "options/program_profile.h"
#include "platform/unique_fd.h"
#include "tests/outside/cv_msgr/private_bus.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

// The start of each line the notification service prints; summary, body, urgency and icon follow.
constexpr const char* kNotifyApp = "Notify|Corvane Personal Firewall|";

std::string Line(int priority, const std::string& attempt) {
    return "26/12/19-10:00:01.250000 [**] " + attempt +
           " [**] Attempted Recon [**] Priority: " + std::to_string(priority) +
           " [**] TCP [**] 10.0.0.7:3312 [**] 192.168.0.2:22\n";
}

// One set of folders for the messenger. Start may be called repeatedly, and each process then
// shares the same session folder, settings and log.
class Messenger {
  public:
    explicit Messenger(std::string bus_env) : bus_env_(std::move(bus_env)) {
        // mkdir makes one level at a time, so "inst" has to come before "inst/log".
        for (const char* d : {"inst", "inst/log", "ses", "reg"})
            ::mkdir(root_.File(d).c_str(), 0700);
        for (const char* f : {"Cv_msgr", "libcv_platform.so"})
            std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/" + f,
                                       root_.File("inst") + "/" + f);
    }
    std::unique_ptr<PipedChild> Start() const {
        return std::make_unique<PipedChild>(
            std::vector<std::string>{root_.File("inst/Cv_msgr")},
            OwnEnvironment({"CV_SESSION_DIR=" + root_.File("ses"),
                            "CV_REGISTRY_DIR=" + root_.File("reg"), bus_env_, "PATH=/usr/bin:/bin",
                            "LANG=C"}));
    }
    // The path serves three checks: it exists once the messenger listens, it is the address
    // DestroyNotify sends to, and it is gone after a proper end.
    std::string Socket() const { return root_.File("ses/windows/Cv_msgr"); }
    bool Listening() const {
        return WaitUntil([&] { return std::filesystem::exists(Socket()); });
    }
    void Append(const std::string& text) const {
        std::ofstream(root_.File("inst/log/security.log"), std::ios::app) << text;
    }
    // Writes the settings file in the folder that Start passes as CV_REGISTRY_DIR.
    void StoreAlert(int value) const {
        ProgramProfile(RegistryStore(kCurrentUserRoot, root_.File("reg/Corvane.reg")))
            .Write(Setting::kAlert, value);
    }
    // CV_DESTROY_NOTIFY as the main window broadcasts it.
    void DestroyNotify() const {
        UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the path stays terminated. An
        // overlong path would be cut, and the send below would then fail its check.
        std::strncpy(a.sun_path, Socket().c_str(), sizeof a.sun_path - 1);
        // 17 is the length of the text without its terminating zero. A datagram goes out whole or
        // not at all, so any other result is a failure.
        ASSERT_EQ(::sendto(fd.get(), "CV_DESTROY_NOTIFY", 17, 0, reinterpret_cast<sockaddr*>(&a),
                           sizeof a),
                  17);
    }

  private:
    TempDir root_;
    std::string bus_env_;
};

class MessengerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. The bus is not ready when the daemon
        // is missing or its socket did not appear in time.
        if (!bus_.ready())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps installs it)";
    }
    PrivateBus bus_;
};

TEST_F(MessengerTest, NewHighAndMediumAlertsBecomeNotifications) {
    ASSERT_TRUE(bus_.StartNotificationService());
    Messenger m(bus_.env());
    m.Append(Line(1, "before the start"));
    auto msgr = m.Start();
    ASSERT_TRUE(m.Listening()) << msgr->output().Text();

    // The first alert at once; those that follow within the pause are
    // merged into one notification, renewed once the pause ends, that
    // counts them all.
    m.Append(Line(2, "first"));
    auto& seen = bus_.notifications();
    ASSERT_TRUE(seen.WaitFor("first")) << seen.Text() << msgr->output().Text();
    m.Append(Line(1, "second") + Line(3, "low") + Line(2, "third"));
    ASSERT_TRUE(seen.WaitFor("(3 alerts)")) << seen.Text() << msgr->output().Text();
    const std::string body =
        "Attempted Recon, TCP from 10.0.0.7:3312 to 192.168.0.2:22 at "
        "10:00:01 on 12/19/2026|";
    EXPECT_EQ(seen.Text(), std::string("ready\n") + kNotifyApp + "Medium alert: first|" + body +
                               "1|security-high\n" + kNotifyApp +
                               "Medium alert: first (3 alerts)|" + body + "2|security-high\n");

    m.DestroyNotify();
    EXPECT_EQ(msgr->Wait(), 0) << msgr->output().Text();
    EXPECT_FALSE(std::filesystem::exists(m.Socket()));
}

TEST_F(MessengerTest, WithoutANotificationServiceAlertsGoToStandardError) {
    // The alert reaches standard error only while "alert" is 1, on a bus
    // without the service and with no bus at all; the end's last look
    // reads what came before it.
    struct Case {
        bool bus;
        int alert;
        bool told;
    };
    for (const Case& c : {Case{true, 1, true}, Case{true, 0, false}, Case{false, 1, true}}) {
        // The address names a socket that does not exist, so connecting fails.
        Messenger m(c.bus ? bus_.env() : "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
        m.StoreAlert(c.alert);
        auto msgr = m.Start();
        ASSERT_TRUE(m.Listening()) << msgr->output().Text();
        m.Append(Line(1, "TCP SYN port scan"));
        // Sent without waiting for the alert, so the messenger may have to find the line in its
        // last look before it ends.
        m.DestroyNotify();
        EXPECT_EQ(msgr->Wait(), 0);
        const std::string line =
            "Cv_msgr: High alert: TCP SYN port scan - Attempted Recon, TCP from 10.0.0.7:3312 to "
            "192.168.0.2:22 at 10:00:01 on 12/19/2026\n";
        // Compared after the process has ended, so a missing line in the alert 0 case is really
        // missing and not just late.
        EXPECT_EQ(msgr->output().TextAtEnd().find(line) != std::string::npos, c.told)
            << c.bus << c.alert << msgr->output().Text();
    }
}

TEST_F(MessengerTest, OneInstancePerSession) {
    Messenger m(bus_.env());
    auto first = m.Start();
    ASSERT_TRUE(m.Listening()) << first->output().Text();
    auto second = m.Start();
    EXPECT_EQ(second->Wait(), 0) << second->output().Text();
    // The second instance must not take away the first one's socket when it ends.
    EXPECT_TRUE(std::filesystem::exists(m.Socket()));
    m.DestroyNotify();
    // The first has to be gone before the third starts, or the third would end at once as the
    // second did.
    EXPECT_EQ(first->Wait(), 0);
    // The session's next messenger starts as the first did.
    auto third = m.Start();
    EXPECT_TRUE(m.Listening());
    m.DestroyNotify();
    EXPECT_EQ(third->Wait(), 0);
}

}  // namespace
}  // namespace cv::test
