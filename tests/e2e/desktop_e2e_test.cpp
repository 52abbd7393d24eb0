// The desktop program end to end, as a user meets it on a desktop: the real
// daemon, `corvane` on a private X server with trayer as notification area,
// supervised programs under cv_run, every click made with xdotool.
//
//   Xvfb :N ── trayer ── corvane (tray icon, main window, prompts)
//                           │ control device
//   test ── cv_fltdvr ──────┘
//     └── cv_run web_client / mail_client ──► 127.0.0.1 server of the test
//
// As root everything runs in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/object_names.h"
#include "gui/shell/connection_prompt_layout.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

constexpr const char* kFilters =
    "[_main_]\n"
    "default=allowall\n"
    "\n"
    "[_users_]\n"
    "*=*\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n"
    "[denyall]\n"
    "DENY * * FROM ANY TO ANY\n";

constexpr const char* kMainWindowTitle = "^Corvane Personal Firewall$";
constexpr const char* kPromptTitle = "application is trying to connect to";

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
        if (!desktop_.ready())
            GTEST_SKIP() << "no desktop for the window test: " << desktop_.why_not();
    }

    // The program's windows on the screen.
    std::vector<std::string> ProgramWindows() const {
        return desktop_.Windows({"--class", "^corvane$"});
    }
    // The tray icon: a program window inside trayer's strip at the bottom.
    std::optional<test::WindowGeometry> TrayIcon() const {
        for (const std::string& id : ProgramWindows()) {
            auto g = desktop_.Geometry(id);
            if (g && g->y >= 768 - 24 && g->height <= 24)
                return g;
        }
        return std::nullopt;
    }
    // Opens the tray menu and picks an item with the keyboard (the menu
    // takes the keyboard while it is open).
    bool TrayMenu(const std::vector<std::string>& keys) const {
        auto icon = TrayIcon();
        size_t before = ProgramWindows().size();
        if (!icon || !desktop_.Click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3))
            return false;
        // The menu is one more program window.
        if (!test::WaitUntil([&] { return ProgramWindows().size() > before; }))
            return false;
        return desktop_.Keys(keys);
    }
    // The prompt window's place once it is shown.
    std::optional<test::WindowGeometry> WaitForPrompt() const {
        std::optional<test::WindowGeometry> g;
        test::WaitUntil([&] {
            auto ids = desktop_.Windows({"--name", kPromptTitle});
            if (ids.size() == 1)
                g = desktop_.Geometry(ids[0]);
            return g && g->width == prompt_layout::kWidth;
        });
        return g;
    }
    bool ClickIn(const test::WindowGeometry& window, const prompt_layout::Rect& r) const {
        return desktop_.Click(window.x + r.center_x(), window.y + r.center_y());
    }

    test::Desktop desktop_;
};

TEST_F(DesktopTest, TrayMainWindowPromptsAndExit) {
    test::Firewall fw(kFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    std::string mail = fw.Program("mail_client");
    std::string port = server.port_text();
    for (const char* f : {"corvane", "libCv_Options.so"})
        fw.Install(f);
    ::mkdir(fw.Dir("home").c_str(), 0700);
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();

    std::vector<std::string> env = fw.env();
    for (const std::string& e : desktop_.env())
        env.push_back(e);
    env.push_back("HOME=" + fw.Dir("home"));
    env.push_back("QT_QPA_PLATFORM=xcb");
    test::PipedChild corvane({fw.Dir("inst") + "/corvane"}, test::OwnEnvironment(env));
    auto& log = fw.daemon().output();

    // It starts with only its tray icon, the firewall switched on.
    ASSERT_TRUE(test::WaitUntil([&] { return TrayIcon().has_value(); })) << corvane.output().Text();
    ASSERT_TRUE(log.WaitFor("cv_flt_dvc opened by pid")) << log.Text();
    EXPECT_EQ(ProgramWindows().size(), 1u) << "nothing but the tray icon";
    EXPECT_TRUE(desktop_.Windows({"--name", kMainWindowTitle}).empty());

    // The tray menu's "Show Corvane Personal Firewall" opens the main window.
    ASSERT_TRUE(TrayMenu({"Down", "Down", "Return"}));
    EXPECT_TRUE(test::WaitUntil([&] {
        return !desktop_.Windows({"--name", kMainWindowTitle}).empty();
    })) << "the main window is shown";

    // An unknown program's connection raises the prompt; Allow lets it through.
    {
        auto client = fw.Start(web, {port});
        auto prompt = WaitForPrompt();
        ASSERT_TRUE(prompt) << corvane.output().Text();
        EXPECT_EQ(prompt->height, prompt_layout::kHeight);
        ASSERT_TRUE(ClickIn(*prompt, prompt_layout::kAllow));
        EXPECT_EQ(client.Wait(), 0) << "the allowed connect succeeds";
    }
    const std::string line_end = "\t127.0.0.1:" + port + "\t" + web + "\r\n";
    EXPECT_TRUE(test::WaitUntil([&] {
        std::string traffic = fw.Traffic();
        size_t at = traffic.find(line_end);
        if (at == std::string::npos)
            return false;
        size_t start = traffic.rfind('\n', at);
        std::string line = traffic.substr(start == std::string::npos ? 0 : start + 1);
        return line.substr(8, 15) == "\tALLOW\tTCP\tOUT\t";
    })) << fw.Traffic();
    EXPECT_TRUE(test::WaitUntil([&] {
        return desktop_.Windows({"--name", kPromptTitle}).empty();
    })) << "the prompt has gone";

    // A remembered Deny: refused, and written into filters.dat.
    {
        auto client = fw.Start(mail, {port});
        auto prompt = WaitForPrompt();
        ASSERT_TRUE(prompt) << corvane.output().Text();
        ASSERT_TRUE(ClickIn(*prompt, prompt_layout::kRememberBox));
        ASSERT_TRUE(ClickIn(*prompt, prompt_layout::kDeny));
        EXPECT_EQ(client.Wait(), 1) << "the denied connect is refused";
    }
    EXPECT_NE(fw.Filters().find("\n" + mail + "=denyall\n"), std::string::npos) << fw.Filters();

    // Exit: no tray icon, no lock file, the driver back at its start-up rule.
    ASSERT_TRUE(test::WaitUntil([&] {
        return desktop_.Windows({"--name", kPromptTitle}).empty();
    }));
    ASSERT_TRUE(TrayMenu({"Up", "Return"}));
    EXPECT_EQ(corvane.Wait(), 0) << corvane.output().Text();
    EXPECT_TRUE(ProgramWindows().empty()) << "no tray icon and no window is left";
    for (const char* lock : {kFiltersLockName, kPopupsLockName, kSecurityLockName,
                             kTrafficLockName}) {
        EXPECT_FALSE(Exists(fw.Dir("ses") + "/" + lock)) << lock;
    }
    ASSERT_TRUE(log.WaitFor("cv_flt_dvc closed by pid", log.CountOf("cv_flt_dvc opened by pid")))
        << log.Text();
    EXPECT_EQ(fw.Run(mail, {port}), 0) << "the start-up rule lets even the denied program through";

    fw.daemon().Signal(SIGTERM);
    EXPECT_EQ(fw.daemon().Wait(), 0) << log.Text();
}

}  // namespace
}  // namespace cv
