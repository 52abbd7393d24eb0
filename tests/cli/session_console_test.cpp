/*
 * Feeds typed lines to the session console through a pipe and reads what it prints back from a
 * file. Each line ends up either as a command taken with NextCommand or as the answer of an open
 * prompt, and the tests check which way it goes. Ask blocks until the prompt ends, so it runs on a
 * second thread while the test thread waits for the prompt's text before it types. Waits on events
 * and futures stop after 30 seconds, so a lost line shows up as a failure.
 */
#include "cli/session_console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::cli {
namespace {

// For a line with no answer, remember is not compared, since the parser then returns nothing that
// could hold it.
struct AnswerCase {
    const char* line;
    std::optional<uint32_t> answer;
    bool remember;
};

TEST(TerminalPrompt, ParsesAnswerLines) {
    const AnswerCase cases[] = {
        {"a", kActionAllow, false},   {"d", kActionDeny, false},      {"ar", kActionAllow, true},
        {"dr", kActionDeny, true},    {"Allow", kActionAllow, false}, {"deny", kActionDeny, false},
        {"  aR", kActionAllow, true}, {"x", std::nullopt, false},     {"", std::nullopt, false},
        {"r", std::nullopt, false},   {"quit", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto a = TerminalPrompt::ParseAnswer(c.line);
        ASSERT_EQ(a.has_value(), c.answer.has_value()) << c.line;
        // The ASSERT above has made both sides agree, so beyond this check c.answer holds a value
        // and may be dereferenced.
        if (!a)
            continue;
        EXPECT_EQ(a->answer, *c.answer) << c.line;
        EXPECT_EQ(a->remember, c.remember) << c.line;
    }
}

// Everything not set here is zero. Ports and addresses are in network byte order. The direction is
// out, so src is the local end and dst the remote one, which is why the dialog must show 40000 as
// the local port and 443 as the remote one.
flt_request Request() {
    flt_request r{};
    std::strcpy(r.name, "/usr/bin/curl");
    r.event.pid = 4242;
    r.event.direction = kDirOut;
    r.event.protocol = kProtoTcp;
    r.event.src = {2, htons(40000), inet_addr("192.168.1.5"), {}};
    r.event.dst = {2, htons(443), inet_addr("10.0.0.7"), {}};
    return r;
}

TEST(TerminalPrompt, ShowsTheDialogsFields) {
    const std::string fields =
        "A Local application is trying to connect to internet! \nHere are the details\n"
        "Application   /usr/bin/curl\n"
        "Process Id :  4242\n"
        "Remote IP :   10.0.0.7\n"
        "Protocol :    TCP\n"
        "Local Port :  40000\n"
        "Remote Port : 443\n";
    // Only the beginning is compared, so the text that follows the fields may change without
    // breaking this test.
    EXPECT_EQ(TerminalPrompt::Text(Request()).substr(0, fields.size()), fields);
}

// A console on a pipe: the test writes the terminal's lines and reads what
// the console printed from a file.
struct Terminal {
    // The destructor's body closes the output file before this member is destroyed, so the folder
    // outlives the open file.
    test::TempDir dir;
    int in[2];
    FILE* out;
    Terminal() {
        // An ASSERT would return from the function, which a constructor does not allow, so a
        // failure is only recorded here.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        out = std::fopen(dir.File("out").c_str(), "w");
    }
    ~Terminal() {
        // EndInput leaves -1 here. Closing the old number a second time could hit a descriptor
        // that has since been given to something else.
        if (in[1] >= 0)
            ::close(in[1]);
        ::close(in[0]);
        // Each test declares its Terminal before the console, so the console is destroyed first
        // and can still print until then.
        std::fclose(out);
    }
    // Newlines are not added, so the caller ends each line itself. A short write counts as a
    // failure.
    void Type(const std::string& text) {
        ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closing the only write end lets the reader see end of file once the bytes already written
    // are read. Type cannot be used after this.
    void EndInput() {
        ::close(in[1]);
        in[1] = -1;
    }
    std::string Output() { return dir.Read("out"); }
    // Waits until the console has printed text; false after the limit.
    bool WaitForOutput(const std::string& text) {
        // The whole file is read again at each try, so text printed before the call counts too.
        return test::WaitUntil([&] { return Output().find(text) != std::string::npos; });
    }
};

// A prompt asked on a thread of its own; Finish fails the test, and ends the
// prompt, when no answer has come within the limit.
class Asker {
  public:
    // The request is copied into the thread but the prompt is taken by reference, so the prompt
    // must outlive the Asker. Without launch::async the call could be put off until get, and no
    // prompt would open.
    Asker(SessionConsole& console, TerminalPrompt& prompt, flt_request request)
        : console_(console),
          answer_(
              std::async(std::launch::async, [&prompt, request] { return prompt.Ask(request); })) {}
    ~Asker() { Finish(); }
    // May be called more than once: get leaves the future invalid, so a later call, such as the
    // destructor's, returns the stored result. After a timeout, Abort ends the prompt so that the
    // get below can return.
    PromptAnswer Finish() {
        if (answer_.valid() &&
            answer_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the prompt took no answer within 30 s";
            console_.Abort();
        }
        if (answer_.valid())
            result_ = answer_.get();
        return result_;
    }

  private:
    SessionConsole& console_;
    std::future<PromptAnswer> answer_;
    PromptAnswer result_;
};

TEST(SessionConsole, LinesAreCommandsUnlessAPromptIsOpen) {
    Terminal t;
    SessionConsole console(t.in[0], t.out);
    ASSERT_TRUE(console.Start());
    t.Type("stop\nresume\n");
    std::vector<std::string> commands;
    // One signal may stand for one line or for both, so every wait is followed by taking commands
    // until none is left.
    while (commands.size() < 2) {
        ASSERT_TRUE(WaitOne(console.command_event(), 30000).signaled());
        while (auto c = console.NextCommand())
            commands.push_back(*c);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"stop", "resume"}));

    TerminalPrompt prompt(console);
    Asker asker(console, prompt, Request());
    // The prompt's text is printed before it reads; then lines are answers.
    ASSERT_TRUE(t.WaitForOutput("Remote Port")) << t.Output();
    // "maybe" parses to no answer, so the prompt asks again and takes "dr" as its answer.
    t.Type("maybe\ndr\n");
    PromptAnswer answer = asker.Finish();
    EXPECT_EQ(answer.answer, kActionDeny);
    EXPECT_TRUE(answer.remember);
    EXPECT_NE(t.Output().find("Please answer a, d, ar or dr:"), std::string::npos);
    EXPECT_FALSE(console.NextCommand()) << "answer lines are no commands";

    t.EndInput();
    ASSERT_TRUE(WaitOne(console.command_event(), 30000).signaled());
    while (!console.input_ended())
        console.NextCommand();
    EXPECT_EQ(Asker(console, prompt, Request()).Finish().answer, kActionDeny)
        << "end of input answers Deny";
}

TEST(SessionConsole, LineTypedRightAfterThePromptOpensIsItsAnswer) {
    Terminal t;
    SessionConsole console(t.in[0], t.out);
    ASSERT_TRUE(console.Start());
    // The prompt is opened by hand, so both lines are written before or while WaitAnswerLine
    // starts. If a line became an answer only once someone was reading, "dr" could be taken as a
    // command.
    console.BeginPrompt();
    t.Type("dr\nreload\n");
    auto line = std::async(std::launch::async, [&] { return console.WaitAnswerLine(); });
    if (line.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer line within 30 s";
        console.Abort();
    }
    EXPECT_EQ(line.get(), "dr");
    console.EndPrompt();
    // The line beyond the answer is a command.
    std::optional<std::string> command;
    while (!command) {
        ASSERT_TRUE(WaitOne(console.command_event(), 30000).signaled());
        command = console.NextCommand();
    }
    EXPECT_EQ(*command, "reload");
}

// Gives "" when no signal comes in time, which fails the caller's comparison. ASSERT cannot be
// used in a function that returns a value.
std::string NextCommandOf(SessionConsole& console) {
    std::optional<std::string> command;
    while (!command) {
        if (!WaitOne(console.command_event(), 30000).signaled())
            return "";
        command = console.NextCommand();
    }
    return *command;
}

TEST(SessionConsole, SessionCommandsWorkWhileAPromptIsOpen) {
    Terminal t;
    SessionConsole console(t.in[0], t.out);
    ASSERT_TRUE(console.Start());
    TerminalPrompt prompt(console);
    Asker asker(console, prompt, Request());
    ASSERT_TRUE(t.WaitForOutput("Remote Port")) << t.Output();
    // stop leaves the prompt open; reload closes the session, so it ends the prompt.
    t.Type(" stop\n");
    // The command keeps its leading blank, and the blank does not turn it into an answer.
    EXPECT_EQ(NextCommandOf(console), " stop");
    t.Type("reload\n");
    EXPECT_EQ(NextCommandOf(console), "reload");
    PromptAnswer answer = asker.Finish();
    EXPECT_EQ(answer.answer, kActionDeny);
    EXPECT_FALSE(answer.remember);
    EXPECT_TRUE(t.WaitForOutput("No answer: the session closes.")) << t.Output();
    EXPECT_EQ(t.Output().find("Please answer"), std::string::npos) << "no command is a bad answer";
}

TEST(SessionConsole, APromptLeftUnansweredIsDeniedOnceAtItsLimit) {
    Terminal t;
    SessionConsole console(t.in[0], t.out);
    ASSERT_TRUE(console.Start());
    // One second is far below the 30 seconds Finish waits, so a prompt that ignored its limit
    // would be reported by Finish.
    TerminalPrompt prompt(console, std::chrono::seconds(1));
    PromptAnswer answer = Asker(console, prompt, Request()).Finish();
    EXPECT_EQ(answer.answer, kActionDeny);
    EXPECT_FALSE(answer.remember);
    EXPECT_TRUE(t.WaitForOutput("Deny (no answer within 1 s; the next connection asks again)"))
        << t.Output();
}

TEST(TerminalPrompt, ShowsTheUserOfAnotherUsersProgram) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process folder of another user needs root to make";
    test::TempDir proc;
    const std::string folder = proc.File("4242");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(TerminalPrompt::Text(Request(), proc.path()).find("User :"), std::string::npos)
        << "the session's own user is not shown";
    // Root made the folder, so it first belonged to the session's own user. Changing the owner is
    // all that makes the User line appear.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    // The name that goes with 65534 differs between systems, so it is looked up.
    passwd* nobody = ::getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    EXPECT_NE(TerminalPrompt::Text(Request(), proc.path())
                  .find("Process Id :  4242\nUser :        " + std::string(nobody->pw_name) + "\n"),
              std::string::npos);
}

TEST(SessionConsole, AbortEndsAnOpenPromptWithDeny) {
    Terminal t;
    SessionConsole console(t.in[0], t.out);
    ASSERT_TRUE(console.Start());
    TerminalPrompt prompt(console);
    Asker asker(console, prompt, Request());
    ASSERT_TRUE(t.WaitForOutput("Remote Port")) << t.Output();
    console.Abort();
    PromptAnswer answer = asker.Finish();
    EXPECT_EQ(answer.answer, kActionDeny);
    EXPECT_FALSE(answer.remember);
}

}  // namespace
}  // namespace cv::cli
