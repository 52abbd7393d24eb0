// The program-control window offscreen against the real daemon: its port
// views list a supervised program's listener and connection, its edits of
// filters.dat reach the driver only with the next reload, and a refused info
// device closes it with code 42.
//
//   test process (the window) ── info device ──► cv_fltdvr ◄── cvctl session
//                                                   ▲
//                     cv_run port_holder ───────────┘ (listens, connects to itself)
#include "pcontrol/program_control.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <filesystem>
#include <fstream>

#include "options/program_profile.h"
#include "pcontrol/pcontrol_message_box.h"
#include "pcontrol/pcontrol_model.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/pcontrol/pid_reuse.h"
#include "tests/support/network_environment.h"
#include "tests/support/qt_app.h"

namespace cv {
namespace {

using test::PrivateNetwork;

// The two halves of filters.dat. SetUp puts the line CLIENT=allowall between them, so the program
// list starts with two entries, the client and C:\x\app.exe.
constexpr const char* kFiltersHead =
    "[_main_]\n"
    "default=loopback allowall\n";
// The first line still belongs to the [_main_] section opened by the head, so the client's line
// has to come before this text and not after it.
constexpr const char* kFiltersTail =
    "C:\\x\\app.exe=allowall\n"
    "\n"
    "[_users_]\n"
    "*=*\n"
    "[loopback]\n"
    "ALLOW * * FROM localhost/8 TO localhost/8 NOLOG\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n"
    "[denyall]\n"
    "DENY * * FROM ANY TO ANY\n";

using Row = std::vector<std::string>;

// Each test gets a firewall of its own, with codes_ gathering the error codes the window reports
// and logged_ the log lines. The tests then compare both lists whole, so an unexpected extra
// report fails them as well.
class ProgramControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Root goes on only inside a private network namespace; other users run the test without
        // one.
        if (::geteuid() == 0 && !PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
        client_ = fw_.Program("web_client");
        // The client's path is known only at run time, so the file is put together here and not
        // kept as one constant.
        fw_.WriteFilters(std::string(kFiltersHead) + client_ + "=allowall\n" + kFiltersTail);
        ::setenv("CV_DRIVER_DIR", fw_.Dir("drv").c_str(), 1);
        ::setenv("CV_SESSION_DIR", fw_.Dir("ses").c_str(), 1);
        ::setenv("CV_REGISTRY_DIR", fw_.Dir("reg").c_str(), 1);
        // The error code arrives in the last argument; messages other than kWmErrorReport are
        // dropped. The lambda holds this, so it must not outlive the fixture.
        SetMainWindowReceiver([this](unsigned msg, uintptr_t, intptr_t code) {
            if (msg == kWmErrorReport)
                codes_.push_back(static_cast<int>(code));
        });
    }
    // Both handlers outlast a test unless they are cleared. The yes/no handlers set by the tests
    // capture locals by reference, and those are already gone when this runs.
    void TearDown() override {
        SetMainWindowReceiver({});
        pcontrol::SetYesNoHandler({});
    }

    // Stores the view in the user's profile before the window is built, which then starts in it: 0
    // gives LISTENING and 1 gives PROCESSES. The window is shown but not run with exec(), so the
    // test keeps control and calls its slots directly.
    std::unique_ptr<CProgramControl> Open(int view) {
        ProgramProfile::CurrentUser().Write(Setting::kProgramControl, view);
        auto window = std::make_unique<CProgramControl>();
        window->SetInstallFolder(fw_.Dir("inst"));
        window->show();
        return window;
    }

    // Copies all cell texts, so that comparing the result with an expected list also catches
    // extra, missing or reordered rows.
    static std::vector<Row> Rows(const CProgramControl& w) {
        const auto& model = w.Model();
        std::vector<Row> rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            Row row;
            for (int c = 0; c < model.columnCount(); ++c)
                row.push_back(model.Text(r, c));
            rows.push_back(row);
        }
        return rows;
    }
    // Gives the first row whose cell equals the text exactly, or -1. A row number holds only until
    // the model changes, so the tests look it up again before each selection.
    static int RowOf(const CProgramControl& w, int column, const std::string& text) {
        for (int r = 0; r < w.Model().rowCount(); ++r) {
            if (w.Model().Text(r, column) == text)
                return r;
        }
        return -1;
    }
    // Compares all cells of a row together; the right port in another program's row is no match.
    static bool Has(const CProgramControl& w, const Row& row) {
        auto rows = Rows(w);
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    }

    // Starts the port holder under cv_run; its pid and ports.
    struct Holder {
        std::string path;
        std::string pid, listen_port, client_port;
    };
    // Runs a copy of the helper from the install folder and waits until it has written its ports
    // file. The result is empty when the file does not appear in time.
    std::optional<Holder> StartHolder() {
        Holder h;
        h.path = fw_.Dir("inst") + "/port_holder";
        // copy_file throws when the target exists, so a fixture can start one holder only.
        std::filesystem::copy_file(std::string(CV_TEST_BIN_DIR) + "/pcontrol_port_holder", h.path);
        std::string ports = fw_.Dir("ports");
        // Kept in the fixture, so the child's handle outlives this call.
        holder_.emplace(fw_.Start(h.path, {ports}));
        if (!test::ProcessEventsUntil([&] { return std::filesystem::exists(ports); }))
            return std::nullopt;
        // The file holds the pid, the listening port and the client port in this order. They stay
        // strings because the window's cells are compared as text.
        std::ifstream in(ports);
        in >> h.pid >> h.listen_port >> h.client_port;
        return h;
    }

    test::Firewall fw_{kFiltersTail};
    std::string client_;
    std::vector<int> codes_;
    std::vector<std::string> logged_;
    // Writes into logged_, which is declared above it and so is built earlier and destroyed later
    // than the observer.
    ScopedLogObserver observer_{[this](const std::string& kind, const std::string& text) {
        logged_.push_back(kind + ": " + text);
    }};
    // Declared last and therefore destroyed first, before the firewall that started the child.
    std::optional<test::ChildProcess> holder_;
};

TEST_F(ProgramControlTest, PortViewsShowASupervisedProgramsListenerAndConnection) {
    ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    ASSERT_TRUE(fw_.StartSession()) << fw_.session().output().Text();
    auto holder = StartHolder();
    ASSERT_TRUE(holder);

    auto w = Open(0);
    EXPECT_EQ(w->ViewKey(), "LISTENING");
    EXPECT_TRUE(w->TimerRunning());
    // A row of this view is path, pid, port and protocol.
    const Row listener{holder->path, holder->pid, holder->listen_port, "TCP"};
    // Waits instead of reading once: no refresh is called here, and the row may come only with a
    // later one of the window's own.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Has(*w, listener); }));

    w->OnConnectedPorts();
    EXPECT_EQ(w->ViewKey(), "CONNECTED");
    // The holder is connected to itself, so one connection gives two rows with the ports swapped.
    // With listening port 5000 and client port 40000 they read 40000, 5000 and 5000, 40000.
    const Row out{holder->path, holder->pid, holder->client_port, holder->listen_port, "127.0.0.1"};
    const Row in{holder->path, holder->pid, holder->listen_port, holder->client_port, "127.0.0.1"};
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Has(*w, out) && Has(*w, in); }))
        << ::testing::PrintToString(Rows(*w));

    // The port views offer no process item; the current view is checked.
    auto menu = w->BuildContextMenu();
    for (QAction* a : menu->actions()) {
        // Separators carry no command id to compare.
        if (a->isSeparator())
            continue;
        int id = a->data().toInt();
        bool process_item =
            id == CProgramControl::kCmdAskProcess || id == CProgramControl::kCmdAllowProcess ||
            id == CProgramControl::kCmdBlockProcess || id == CProgramControl::kCmdCloseProcess;
        // Checks both directions: the four process commands must be disabled and the other
        // commands enabled.
        EXPECT_EQ(a->isEnabled(), !process_item) << a->text().toStdString();
        EXPECT_EQ(a->isChecked(), id == CProgramControl::kCmdShowConnectedPorts);
    }
    EXPECT_TRUE(codes_.empty());
}

TEST_F(ProgramControlTest, StatusEditsReachTheDriverOnlyWithTheNextReload) {
    // The client's exit code against this server shows which rules the driver applies: 0 when the
    // connection is allowed, 1 when it is denied.
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    ASSERT_TRUE(fw_.StartSession()) << fw_.session().output().Text();
    // Each expected text below is made from the previous one by a single replacement, so comparing
    // whole files also proves that the other lines were left alone.
    const std::string before = fw_.Filters();

    auto w = Open(1);
    EXPECT_EQ(w->ViewKey(), "PROCESSES");
    w->OnAppControl();
    EXPECT_FALSE(w->TimerRunning());
    // Column 0 is the display name, which is short for the client and the full text for the
    // backslash path. Column 1 is the path as filters.dat has it, and the lookups below use that.
    EXPECT_EQ(Rows(*w), (std::vector<Row>{{"C:\\x\\app.exe", "C:\\x\\app.exe", "Allow"},
                                          {"web_client", client_, "Allow"}}));

    // Allow on an allowed program changes nothing.
    w->List()->selectRow(RowOf(*w, 1, client_));
    w->OnAllowProcess();
    EXPECT_EQ(fw_.Filters(), before);
    EXPECT_EQ(w->RulesChanged(), 0);

    // Block rewrites exactly the program's line.
    w->List()->selectRow(RowOf(*w, 1, client_));
    w->OnBlockProcess();
    std::string blocked = before;
    // The 9 covers "=allowall", an equals sign and eight letters; the newline after it stays.
    blocked.replace(blocked.find(client_ + "=allowall"), client_.size() + 9, client_ + "=denyall");
    EXPECT_EQ(fw_.Filters(), blocked);
    EXPECT_EQ(w->RulesChanged(), 1);
    EXPECT_EQ(w->Model().Text(RowOf(*w, 1, client_), 2), "Block");

    // Ask on an allowall line gives ?PATH=ask.
    w->List()->selectRow(RowOf(*w, 1, "C:\\x\\app.exe"));
    w->OnAskProcess();
    std::string asked = blocked;
    // Here the newline is replaced too: 12 characters of path, 9 of "=allowall" and the newline
    // make 22.
    asked.replace(asked.find("C:\\x\\app.exe=allowall\n"), 22, "?C:\\x\\app.exe=ask\n");
    EXPECT_EQ(fw_.Filters(), asked);
    // The question mark belongs to the line in the file and not to the path in column 1, so the
    // row is still found under the plain path.
    EXPECT_EQ(w->Model().Text(RowOf(*w, 1, "C:\\x\\app.exe"), 2), "Ask");
    // Two lines for three commands: the Allow that changed nothing logs nothing.
    EXPECT_EQ(logged_, (std::vector<std::string>{
                           "LogEvent: " + client_ + " process status is changed to 'Block'.",
                           "LogEvent: C:\\x\\app.exe process status is changed to 'Ask'."}));

    // Apply Later: Cancel, the driver keeps its rules ...
    w->OnApplyLater();
    EXPECT_EQ(w->result(), QDialog::Rejected);
    // filters.dat already denies the client here, yet it still connects.
    EXPECT_EQ(fw_.Run(client_, {server.port_text()}), 0);
    // ... until the next reload.
    fw_.session().Type("reload");
    // The reload happens in the session's process. Without this wait the client could still run
    // under the old rules.
    ASSERT_TRUE(fw_.session().output().WaitFor("filters.dat is loaded."));
    EXPECT_EQ(fw_.Run(client_, {server.port_text()}), 1);
}

// No daemon is started in this test, so the window finds no driver to ask.
TEST_F(ProgramControlTest, ARefusedInfoDeviceClosesTheWindowWithCode42) {
    ProgramProfile::CurrentUser().Write(Setting::kProgramControl, 0);
    CProgramControl w;
    w.SetInstallFolder(fw_.Dir("inst"));
    // exec() returns only once the window is closed, and nothing in the test closes it, so the
    // window has to do so itself.
    EXPECT_EQ(w.exec(), QDialog::Rejected);
    // Exactly one report: the failure must not be repeated by a later refresh.
    EXPECT_EQ(codes_, std::vector<int>{42});
    EXPECT_EQ(logged_, (std::vector<std::string>{"LogError: Cv_PControl: GetListening: Unable to "
                                                 "create filter driver object."}));
    EXPECT_FALSE(w.TimerRunning());
}

TEST_F(ProgramControlTest, ARefreshKeepsTheSelectedProcessAndTheScrollPosition) {
    std::vector<std::unique_ptr<test::ReapOnExit>> children;
    // Forty children make the list long enough for the scroll bar to take the value 5 set below;
    // Qt would cut the value down to the range of a shorter list.
    for (int i = 0; i < 40; ++i)
        children.push_back(std::make_unique<test::ReapOnExit>(test::SpawnWaiting()));
    auto w = Open(1);
    ASSERT_GT(w->Model().rowCount(), 40);
    // One of the test's own children, which lives through the refresh
    // (another process of the machine may end meanwhile).
    const std::string pid = std::to_string(children[7]->pid());
    int row = -1;
    for (int r = 0; r < w->Model().rowCount() && row < 0; ++r)
        row = w->Model().Text(r, 1) == pid ? r : -1;
    ASSERT_GE(row, 0);
    w->List()->selectRow(row);
    w->List()->verticalScrollBar()->setValue(5);
    // Called directly, so the refresh happens at this point and not whenever the event loop
    // delivers the timer.
    w->OnTimer();
    // Compares the pid and not the row number, since a refresh may move the process to another
    // row.
    EXPECT_EQ(w->Model().Text(w->List()->selectionModel()->selectedRows().value(0).row(), 1), pid);
    EXPECT_EQ(w->List()->verticalScrollBar()->value(), 5);
}

// The refresh that runs while the warning box is open puts another process
// in the selected row: the box names the one selected, and it is the one
// closed; the selection follows its process through a refresh.
TEST_F(ProgramControlTest, CloseProcessEndsTheProcessSelectedThoughARefreshMovedTheRows) {
    pid_t chosen = test::SpawnWaiting();
    test::ReapOnExit guard_chosen(chosen);
    auto w = Open(1);
    int row = RowOf(*w, 1, std::to_string(chosen));
    ASSERT_GE(row, 0);
    w->List()->selectRow(row);
    std::vector<pid_t> later;
    // Keeps the new children until the end of the test, where they must still be running.
    std::vector<std::unique_ptr<test::ReapOnExit>> guards;
    auto start_and_refresh = [&] {
        // A newer process: its row comes first and moves every other down.
        later.push_back(test::SpawnWaiting());
        guards.push_back(std::make_unique<test::ReapOnExit>(later.back()));
        w->OnTimer();
    };
    start_and_refresh();
    // With nothing selected, value(0) is an invalid index whose row is -1, so a lost selection
    // fails here too.
    EXPECT_EQ(w->List()->selectionModel()->selectedRows().value(0).row(),
              RowOf(*w, 1, std::to_string(chosen)))
        << "the selection stays on its process";

    std::string asked;
    // Takes the place of the warning box. It runs inside OnCloseProcess, between the question and
    // the kill, which is where a refresh can change the rows.
    pcontrol::SetYesNoHandler([&](QWidget*, const std::string& text, const std::string&) {
        asked = text;
        start_and_refresh();
        // The rows under the old selection now hold other processes.
        w->List()->selectRow(row);
        return true;
    });
    w->OnCloseProcess();
    // The question ends with the name and pid of the process, so comparing the tail is enough to
    // see which one it names.
    const std::string named = "\n\nsleep (" + std::to_string(chosen) + ")";
    // Keeps the subtraction below from wrapping around, and fails when no question was asked at
    // all.
    ASSERT_GT(asked.size(), named.size());
    EXPECT_EQ(asked.substr(asked.size() - named.size()), named) << asked;
    // A killed process may take a moment to end, so its state is polled.
    EXPECT_TRUE(test::WaitUntil([&] { return !test::StillRunning(chosen); }));
    for (pid_t pid : later)
        EXPECT_TRUE(test::StillRunning(pid)) << pid;
}

TEST_F(ProgramControlTest, ClosingAProcessWhosePidWasReusedKillsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a freed pid to another process (clone3 set_tid)";
    pid_t first = test::SpawnWaiting();
    test::ReapOnExit guard_first(first);
    auto w = Open(1);
    int row = RowOf(*w, 1, std::to_string(first));
    ASSERT_GE(row, 0);
    w->List()->selectRow(row);
    // Has to be read while the first process still runs.
    auto start = ProcessStartTime(first);
    ASSERT_TRUE(start);
    test::KillAndReap(first);
    test::PassStartTime(*start);
    pid_t second = test::SpawnWithPid(first);
    test::ReapOnExit guard_second(second);
    ASSERT_EQ(second, first) << "the pid could not be reused";

    std::vector<std::string> asked;
    pcontrol::SetYesNoHandler([&](QWidget*, const std::string& text, const std::string& title) {
        asked.push_back(title + "|" + text);
        return true;
    });
    // The list has not been refreshed since the selection, so the row still describes the first
    // process. The question appears and is answered with yes, but nothing is ended and nothing is
    // logged.
    w->OnCloseProcess();
    ASSERT_EQ(asked.size(), 1u);
    // The name and pid follow the blank line and vary from run to run, so only the title and the
    // fixed warning are compared.
    EXPECT_EQ(asked[0].substr(0, asked[0].find("\n\n")),
              "Corvane Warning|Warning: Terminating this process may cause unusual "
              "results in this computer. \n Are you sure you want to terminate the "
              "process?");
    EXPECT_TRUE(test::StillRunning(second));
    EXPECT_TRUE(logged_.empty());

    // The process listed now is the second one: it is closed.
    w->OnRunningProcesses();
    w->List()->selectRow(RowOf(*w, 1, std::to_string(second)));
    w->OnCloseProcess();
    int status = test::KillAndReap(second);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(logged_.size(), 1u);
    // 19 is the length of " process is closed.", so the log line has to end with it.
    EXPECT_EQ(logged_[0].find(" process is closed."), logged_[0].size() - 19);
}

}  // namespace
}  // namespace cv

namespace cv {
namespace {

// cvctl's edits of the same list, for headless machines: the running session
// reloads at once.
TEST_F(ProgramControlTest, CvctlEditsTheListAndTheRunningSessionReloads) {
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    ASSERT_TRUE(fw_.StartSession()) << fw_.session().output().Text();
    // Runs the installed cvctl on this test's driver, session and registry folders, and returns
    // its exit code with its output. LANG=C keeps the messages in the language that the checks
    // expect.
    auto cvctl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{fw_.Dir("inst") + "/cvctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::PipedChild child(
            argv, test::OwnEnvironment({"CV_DRIVER_DIR=" + fw_.Dir("drv"),
                                        "CV_SESSION_DIR=" + fw_.Dir("ses"),
                                        "CV_REGISTRY_DIR=" + fw_.Dir("reg"), "LANG=C"}));
        int code = child.Wait();
        return std::make_pair(code, child.output().TextAtEnd());
    };
    EXPECT_EQ(fw_.Run(client_, {server.port_text()}), 0);
    auto [listed, list] = cvctl({"programs"});
    EXPECT_EQ(listed, 0);
    // Returns the output line that starts with the path and a space, without its newlines, or an
    // empty string. The leading newline ties the match to the start of a line. In "Programs\n/a/b
    // Allow\n" the path /a/b is found with at = 8 and the next newline at 19, which gives 19 - 8 -
    // 1 = 10 characters, "/a/b Allow".
    auto line_of = [&](const std::string& path) {
        size_t at = list.find("\n" + path + " ");
        return at == std::string::npos ? std::string()
                                       : list.substr(at + 1, list.find('\n', at + 1) - at - 1);
    };
    EXPECT_TRUE(line_of(client_).ends_with(" Allow")) << list;
    EXPECT_TRUE(line_of("C:\\x\\app.exe").ends_with(" Allow")) << list;

    auto [blocked, said] = cvctl({"block", client_});
    EXPECT_EQ(blocked, 0) << said;
    EXPECT_NE(said.find("The running session reloads filters.dat."), std::string::npos) << said;
    // cvctl and the session are separate processes, so cvctl's exit does not mean that the new
    // rules are in force.
    ASSERT_TRUE(fw_.session().output().WaitFor("filters.dat is loaded."));
    EXPECT_EQ(fw_.Run(client_, {server.port_text()}), 1);
    EXPECT_NE(fw_.Filters().find(client_ + "=denyall\n"), std::string::npos);

    EXPECT_EQ(cvctl({"forget", client_}).first, 0);
    // The whole entry goes, not only its status: the path is nowhere left in the file.
    EXPECT_EQ(fw_.Filters().find(client_), std::string::npos);
    EXPECT_EQ(cvctl({"forget", client_}).first, 1) << "no longer listed";
    // allow adds the entry of a program that has none.
    EXPECT_EQ(cvctl({"allow", client_}).first, 0);
    // The newline in front shows that the entry got a line of its own and was not joined to the
    // one before.
    EXPECT_NE(fw_.Filters().find("\n" + client_ + "=allowall\n"), std::string::npos)
        << fw_.Filters();
    // A missing program argument gives 2, apart from the 1 for a program that is not listed.
    EXPECT_EQ(cvctl({"ask"}).first, 2);
}

}  // namespace
}  // namespace cv
