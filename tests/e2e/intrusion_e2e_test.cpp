// Intrusion protection end to end: `corvane` on a private X server (no
// notification area, so its main window is shown) switches the protection
// on at its start; a port scan from a peer namespace becomes a security.log
// line, a row of the Security Log view's loader and a desktop notification;
// the switch clicked off stops the protection and the messenger.
//
//   test namespace: 10.77.8.1 (cvipse0) <── veth ──> peer namespace: 10.77.8.2
//     Xvfb :N ── corvane ── libCv_Ips.so (live capture of this namespace)
//                   └── Cv_msgr ── private dbus-daemon ── notification service
//   peer: SYNs to 25 ports of 10.77.8.1, again and again
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "logs/log_loader.h"
#include "platform/unique_fd.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/e2e/stored_settings.h"
#include "tests/outside/cv_msgr/private_bus.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

const std::string kFilters = test::FiltersText("allowall", "");
constexpr const char* kScanLine =
    " [**] TCP SYN port scan [**] Detection of a Network Scan [**] "
    "Priority: 2 [**] TCP [**] 10.77.8.2:";

// The peer namespace: a child that scans this namespace every 200 ms
// until it is killed.
class ScanningPeer {
  public:
    ScanningPeer()
        : ns_(
              {"cvipse0", "cvipsp1", "10.77.8.1/24", "10.77.8.2/24", ""},
              [] {
                  std::thread([] {
                      for (;;) {
                          Scan();
                          std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      }
                  }).detach();
                  return true;
              },
              [](const std::string& request) { return request; }) {}
    bool up() const { return ns_.up(); }

  private:
    static void Scan() {
        sockaddr_in to = test::SocketAddress(0, "10.77.8.1");
        for (uint16_t port = 2000; port < 2025; ++port) {
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            to.sin_port = htons(port);
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    test::PeerNamespace ns_;
};

// The Security Log view's rows, as its loader reads them.
struct SecurityRows : logs::LoadSink {
    std::vector<std::vector<std::string>> rows;
    void Started(uint64_t) override {}
    void FileOpened() override {}
    void FileClosed() override {}
    void Rows(logs::LogRows batch, uint64_t) override {
        for (size_t r = 0; r < batch.size(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < batch.ColumnCount(r); ++c)
                row.emplace_back(batch.Column(r, c));
            rows.push_back(std::move(row));
        }
    }
};

TEST(IntrusionProtection, AScanFromAPeerIsLoggedShownAndToldUntilTheSwitchGoesOff) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "live capture and a peer namespace need root";
    if (!test::PrivateNetwork::entered)
        GTEST_SKIP() << "no network namespace of the test's own";
    // The peer forks first, while the test has no other thread.
    ScanningPeer peer;
    ASSERT_TRUE(peer.up()) << "no peer namespace over veth";
    test::Desktop desktop(false);
    if (!desktop.ready() || !test::HaveProgram("xdotool"))
        GTEST_SKIP() << "no desktop for the window test: " << desktop.why_not();
    test::PrivateBus bus;
    if (!bus.ready())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps installs it)";
    ASSERT_TRUE(bus.StartNotificationService());

    test::Firewall fw(kFilters);
    for (const char* f : {"corvane", "libCv_Options.so", "libCv_Ips.so", "Cv_msgr"})
        fw.Install(f);
    ::mkdir(fw.Dir("home").c_str(), 0700);
    for (auto [setting, value] : {std::pair{Setting::kFirewall, 0},
                                  {Setting::kPopup, 0},
                                  {Setting::kIntrusion, 1},
                                  {Setting::kLevel, 3},
                                  {Setting::kAlert, 1}})
        ASSERT_TRUE(test::StoreSetting(fw, setting, value));
    std::vector<std::string> env = fw.env();
    for (const std::string& e : desktop.env())
        env.push_back(e);
    env.push_back("HOME=" + fw.Dir("home"));
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back(bus.env());
    test::PipedChild corvane({fw.Dir("inst") + "/corvane"}, test::OwnEnvironment(env));
    const std::string messenger_socket = fw.Dir("ses") + "/windows/Cv_msgr";
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(messenger_socket); }))
        << corvane.output().Text();

    // The scan: a line in security.log, a row of the Security Log view, a
    // notification.
    const std::string log = fw.Dir("inst/log/security.log");
    auto read_log = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(test::WaitUntil([&] { return read_log().find(kScanLine) != std::string::npos; },
                                std::chrono::seconds(60)))
        << read_log() << corvane.output().Text();
    logs::LoadOptions options;
    options.install_folder = fw.Dir("inst");
    options.lock_dir = fw.Dir("ses");
    options.today = logs::LocalToday();
    SecurityRows view;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(logs::LogLoader(options).Run(view, stop));
    bool shown = false;
    for (const auto& row : view.rows) {
        shown |= row.size() == 10 && row[2] == " TCP SYN port scan " && row[4] == "Medium" &&
                 row[5] == " TCP " && row[6] == " 10.77.8.2" && row[8] == " 10.77.8.1";
    }
    EXPECT_TRUE(shown) << read_log();
    EXPECT_TRUE(bus.notifications().WaitFor(
        "Notify|Corvane Personal Firewall|Medium alert: TCP SYN port scan|Detection of a Network "
        "Scan, TCP from 10.77.8.2:"))
        << bus.notifications().Text() << corvane.output().Text();

    // The switch clicked off: the protection and the messenger end.
    auto windows = desktop.Windows({"--name", "^Corvane Personal Firewall$"});
    ASSERT_EQ(windows.size(), 1u) << corvane.output().Text();
    auto main = desktop.Geometry(windows[0]);
    ASSERT_TRUE(main);
    ASSERT_TRUE(desktop.Click(main->x + 90, main->y + 117));  // "Intrusion Protection"
    ASSERT_TRUE(desktop.Click(main->x + 204, main->y + 60));  // its check box
    const std::string events = fw.Dir("inst/log/event.log");
    auto read_events = [&] {
        std::ifstream in(events);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(test::WaitUntil([&] {
        return read_events().find("\tIntrusion Protection System is deactivated.") !=
               std::string::npos;
    })) << read_events()
        << corvane.output().Text();
    EXPECT_NE(read_events().find("\tIntrusion Protection System is activated."), std::string::npos);
    EXPECT_TRUE(test::WaitUntil([&] { return !std::filesystem::exists(messenger_socket); }))
        << "the messenger ends on CV_DESTROY_NOTIFY";
    corvane.Signal(SIGTERM);
    EXPECT_EQ(corvane.Wait(), 0) << corvane.output().Text();
}

}  // namespace
}  // namespace cv
