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

#include "common/object_names.h"
#include "tests/e2e/desktop_session.h"
#include "tests/popups/window_tool.h"

namespace cv {
namespace {

TEST_F(DesktopTest, TrayMainWindowPromptsAndExit) {
    test::Firewall fw(kDesktopFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    std::string mail = fw.Program("mail_client");
    std::string port = server.port_text();
    for (const char* f : {"corvane", "libCv_Options.so"})
        fw.Install(f);
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    test::PipedChild corvane({fw.Dir("inst") + "/corvane"}, CorvaneEnv(fw));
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

    // cvctl's edits reach the running window, which reloads the rules.
    auto cvctl = [&](const char* word) {
        test::ChildOptions options;
        options.env = fw.env();
        return test::RunCommand({fw.Dir("inst") + "/cvctl", word, mail}, options).output;
    };
    EXPECT_NE(cvctl("allow").find("The running session reloads filters.dat."), std::string::npos);
    EXPECT_TRUE(test::WaitUntil([&] { return fw.Run(mail, {port}) == 0; }))
        << "allowed once reloaded";
    EXPECT_NE(cvctl("block").find("The running session reloads filters.dat."), std::string::npos);
    EXPECT_TRUE(test::WaitUntil([&] { return fw.Run(mail, {port}) == 1; }))
        << "refused again once reloaded";

    // Exit: no tray icon, no lock file, the driver back at its start-up rule.
    ASSERT_TRUE(test::WaitUntil([&] {
        return desktop_.Windows({"--name", kPromptTitle}).empty();
    }));
    ASSERT_TRUE(TrayMenu({"Up", "Return"}));
    EXPECT_EQ(corvane.Wait(), 0) << corvane.output().Text();
    EXPECT_TRUE(ProgramWindows().empty()) << "no tray icon and no window is left";
    for (const char* lock :
         {kFiltersLockName, kPopupsLockName, kSecurityLockName, kTrafficLockName}) {
        EXPECT_FALSE(Exists(fw.Dir("ses") + "/" + lock)) << lock;
    }
    ASSERT_TRUE(log.WaitFor("cv_flt_dvc closed by pid", log.CountOf("cv_flt_dvc opened by pid")))
        << log.Text();
    EXPECT_EQ(fw.Run(mail, {port}), 0) << "the start-up rule lets even the denied program through";

    fw.daemon().Signal(SIGTERM);
    EXPECT_EQ(fw.daemon().Wait(), 0) << log.Text();
}

// Pop-up prevention from the main window with the real blocker: windows made
// by the test, the title list edited in its window, the switch turned off.
TEST_F(DesktopTest, PopUpPreventionClosesListedWindowsAndFollowsTheTitleList) {
    test::Firewall fw(kDesktopFilters);
    for (const char* f : {"corvane", "libCv_Options.so", "libCv_PopUps.so", "libCv_PopControl.so"})
        fw.Install(f);
    // "personal firewall" names the program's own main window.
    fw.Write("inst/PopUps.dat", "casino%\nPersonal Firewall%\n");
    ProgramProfile(RegistryStore(kCurrentUserRoot, fw.Dir("reg") + "/Corvane.reg"))
        .Write(Setting::kPopup, 0);
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    test::PipedChild corvane({fw.Dir("inst") + "/corvane"}, CorvaneEnv(fw));
    ASSERT_TRUE(test::WaitUntil([&] { return TrayIcon().has_value(); })) << corvane.output().Text();
    ASSERT_TRUE(TrayMenu({"Down", "Down", "Return"}));
    std::optional<test::WindowGeometry> main;
    ASSERT_TRUE(test::WaitUntil([&] {
        auto ids = desktop_.Windows({"--name", kMainWindowTitle});
        main = ids.empty() ? std::nullopt : desktop_.Geometry(ids[0]);
        return main && main->width == 550;
    }));

    test::WindowTool tool(desktop_.display());
    ASSERT_NE(tool.Map("Casino Night"), 0u);
    ASSERT_NE(tool.Map("Lottery results"), 0u);
    ASSERT_NE(tool.Map("Text editor"), 0u);
    EXPECT_EQ(Blockers(), 0u);

    // "Ad and Pop-up", then its switch: the window open already is closed.
    ASSERT_TRUE(ClickAt(*main, 90, 169));
    ASSERT_TRUE(ClickAt(*main, 210, 60));
    EXPECT_EQ(tool.NextClosed(), "Casino Night");
    EXPECT_EQ(Blockers(), 1u);

    // Customize Pop-ups: the list gets "lottery" through the add dialog, and
    // its OK (Apply) starts a blocker on the new list.
    ASSERT_TRUE(ClickAt(*main, 210, 102));
    auto list = WaitForWindow(374, 366);
    ASSERT_TRUE(list) << "the pop-up title list";
    ASSERT_TRUE(ClickAt(*list, 75, 323));
    auto add = WaitForWindow(374, 283);
    ASSERT_TRUE(add) << "the add dialog";
    // The edit box may hold the title of the window listed first.
    ASSERT_TRUE(ClickAt(*add, 235, 219));
    ASSERT_TRUE(desktop_.Keys({"ctrl+a", "BackSpace"}));
    ASSERT_EQ(desktop_.Xdo({"type", "--delay", "30", "lottery"}).status, 0);
    ASSERT_TRUE(ClickAt(*add, 256, 257));
    ASSERT_TRUE(test::WaitUntil([&] { return !WaitForWindow(374, 283, {}); }));
    ASSERT_TRUE(ClickAt(*list, 277, 323));
    EXPECT_EQ(tool.NextClosed(), "Lottery results");
    EXPECT_EQ(fw.Read("inst/PopUps.dat"), "casino%\nlottery%\nPersonal Firewall%\n");
    EXPECT_TRUE(test::WaitUntil([&] { return Blockers() == 1; })) << "the old one ended";

    // Switched off: the blocker ends; a listed window shown after the click stays.
    ASSERT_TRUE(ClickAt(*main, 210, 60));
    ASSERT_TRUE(test::WaitUntil([&] {
        return fw.Read("inst/log/event.log").find("Popup Prevention System is deactivated.") !=
               std::string::npos;
    }));
    ASSERT_NE(tool.Map("Casino again"), 0u);
    EXPECT_TRUE(test::WaitUntil([&] { return Blockers() == 0; }));
    // A round trip of the tool after the blocker's end: a close request the
    // blocker sent has reached the tool and been reported.
    ASSERT_TRUE(tool.Retitle(tool.Map("probe"), "probe"));
    EXPECT_EQ(tool.closed(), (std::vector<std::string>{"Casino Night", "Lottery results"}));
    EXPECT_FALSE(desktop_.Windows({"--name", kMainWindowTitle}).empty()) << "ours stays";
    EXPECT_TRUE(TrayIcon().has_value());

    const std::string events = fw.Read("inst/log/event.log");
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Popup Prevention System is activated."), 1u) << events;
    EXPECT_EQ(count("Popup Prevention System closed the window \"Casino Night\"."), 1u) << events;
    EXPECT_EQ(count("Popup Prevention System closed the window \"Lottery results\"."), 1u)
        << events;
    EXPECT_EQ(count("Popup Prevention System closed the window"), 2u) << events;

    ASSERT_TRUE(TrayMenu({"Up", "Return"}));
    EXPECT_EQ(corvane.Wait(), 0) << corvane.output().Text();
    fw.daemon().Signal(SIGTERM);
    EXPECT_EQ(fw.daemon().Wait(), 0);
}

}  // namespace
}  // namespace cv
