// The connection prompt window: its fields for out and in requests, and the
// answers that reach the waiting request thread of a real driver session
// (on a recording device), with the child-window flag around the window.
#include "gui/shell/connection_prompt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "core/driver_interface/driver_interface.h"
#include "gui/shell/connection_prompt_layout.h"
#include "options/program_profile.h"
#include "tests/core/driver_interface/session_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/qt_app.h"

namespace cv {
namespace {

// Feeds fixed requests to the prompt at three levels: the bare window, the CWindowPrompt that
// opens it for a blocked Ask call, and a driver session whose request thread waits for the answer.
// In the session tests a held request goes from the device to the request thread, through the
// prompt to a window on the GUI thread, and the answer travels back to the device and into the
// filters text. The test body is itself the GUI thread, so it has to run events while it waits or
// no window appears. Controls are looked up by object name, which is a numeric id written as text.
flt_request Request(uint32_t id, int32_t pid, int32_t direction, uint32_t protocol) {
    flt_request r{};
    r.id = id;
    r.event.pid = pid;
    r.event.direction = direction;
    r.event.protocol = protocol;
    // Ports are stored in network byte order, so the window has to convert them back to show 40312
    // and 443. The same addresses serve both directions: src is expected as the local side and dst
    // as the remote one for kDirIn too.
    r.event.src = {2, htons(40312), test::Ip("192.168.1.5"), {}};
    r.event.dst = {2, htons(443), test::Ip("93.184.216.34"), {}};
    // The name field must hold the 13 characters and the terminating null, 14 bytes in all.
    std::strcpy(r.name, "/usr/bin/curl");
    return r;
}

// Tries the control as a label, then a button, then a line edit. A missing id gives a null widget,
// on which every cast yields null, so the lookup falls through to the marker text instead of
// crashing.
QString Text(QWidget& window, const char* id) {
    QWidget* w = window.findChild<QWidget*>(id);
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    // The marker keeps a missing control apart from an empty one: the box "1074" is expected to
    // have the text "", which this string can't match.
    return "<no control " + QString(id) + ">";
}

TEST(ConnectionPromptWindow, FieldsOfOutAndInRequests) {
    struct Case {
        int32_t direction;
        uint32_t protocol;
        const char* heading;
        const char* protocol_text;
    } cases[] = {
        {kDirOut, kProtoTcp,
         "A Local application is trying to connect to internet! \nHere are the details", "TCP"},
        {kDirIn, kProtoUdp,
         "A Remote application is trying to connect to your computer! \nHere are the details",
         "UDP"},
        {kDirOut, 1, "A Local application is trying to connect to internet! \nHere are the details",
         "IP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // The window is never shown here, so the fields must be filled by the constructor. The
        // third row's protocol 1 is neither of the two named constants and must come out as "IP".
        CConnectionPromptDlg window(Request(5, 4711, c.direction, c.protocol));
        EXPECT_EQ(window.objectName(), "184");
        EXPECT_EQ(Text(window, "1076"), c.heading);
        EXPECT_EQ(Text(window, "1010"), c.protocol_text);
        const std::pair<const char*, const char*> fields[] = {
            {"1091", "Application"},
            {"1075", "/usr/bin/curl"},
            {"1081", "Process Id :"},
            {"1077", "4711"},
            {"1082", "Remote IP :"},
            {"1006", "93.184.216.34"},
            {"1088", "Protocol :"},
            {"1083", "Local Port :"},
            {"1078", "40312"},
            {"1087", "Remote Port :"},
            {"1079", "443"},
            {"1074", ""},
            {"1084",
             "Remember my answer and apply the same answer for all other connections of this "
             "process!"},
            {"1", "Allow"},
            {"2", "Deny"},
        };
        // The streamed id tells which control differs, as the loop reports each row from the same
        // place.
        for (auto [id, text] : fields)
            EXPECT_EQ(Text(window, id), text) << id;
        EXPECT_TRUE(window.findChild<QLineEdit*>("1075")->isReadOnly());
        EXPECT_TRUE(window.findChild<QPushButton*>("1")->isDefault());
        EXPECT_FALSE(window.findChild<QAbstractButton*>("1074")->isChecked());
        EXPECT_FALSE(window.remember());
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        // Without a parent it is a top-level window, and Qt's parent ownership won't delete it;
        // here each round's stack object ends it.
        EXPECT_EQ(window.parentWidget(), nullptr);
    }
}

TEST(ConnectionPromptWindow, RememberBoxAndItsTextButton) {
    CConnectionPromptDlg window(Request(5, 4711, kDirOut, kProtoTcp));
    // No input delay is set on this window, so clicks directly after show() count.
    window.show();
    auto* box = window.findChild<QAbstractButton*>("1074");
    auto* text = window.findChild<QPushButton*>("1084");
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(window.remember());
    // The text button has no state of its own to compare: it flips the box, so the sequence is on
    // by the box, off by the text, on again by the text.
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window.remember());
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(window.remember());
    EXPECT_TRUE(window.isVisible()) << "neither control ends the prompt";
}

// Clicks and keys that come at once after the window appears are ignored;
// once the delay has passed a click answers it.
TEST(ConnectionPromptWindow, IgnoresInputForAMomentAfterItIsShown) {
    CConnectionPromptDlg window(Request(5, 4711, kDirOut, kProtoTcp));
    window.set_input_delay(std::chrono::milliseconds(prompt_layout::kInputGuardMs));
    std::vector<bool> answers;
    // Records the allow flag of each answer and drops the remember flag, so the vector shows both
    // how many answers came and which.
    window.set_on_answer([&](bool allow, bool) { answers.push_back(allow); });
    window.show();
    // Tries both buttons, the remember box, Space on a button, and Return and Escape on the
    // window. All of it has to happen within kInputGuardMs of show().
    QTest::mouseClick(window.findChild<QPushButton*>("1"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("2"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QAbstractButton*>("1074"), Qt::LeftButton);
    QTest::keyClick(window.findChild<QPushButton*>("1"), Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(window.remember()) << "the remember box ignored its click too";
    EXPECT_TRUE(window.isVisible());
    // Polls the window's own state while running events, rather than sleeping for a guessed time.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return window.TakesInput(); }));
    QTest::mouseClick(window.findChild<QPushButton*>("2"), Qt::LeftButton);
    // Exactly one entry also proves that the early input was dropped and not queued: a replayed
    // Allow click would give {true, false}.
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(ConnectionPromptWindow, RoundedCornersAndDragStrip) {
    CConnectionPromptDlg window(Request(5, 4711, kDirOut, kProtoTcp));
    // A known starting point, since the drag checks below compare absolute positions.
    window.move(100, 100);
    window.show();
    QRegion mask = window.mask();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(window.width() - 1, window.height() - 1)));
    // The middle of the top edge stays inside the mask, so the cut is limited to the corners and
    // doesn't take the whole edge.
    EXPECT_TRUE(mask.contains(QPoint(window.width() / 2, 1)));
    // A press in the top strip drags the window; one below it does not.
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(200, 10));
    // The pointer moves by (30, 20), which takes the window from (100, 100) to (130, 120). The
    // release uses the same local point of the window that has already moved, and must not shift
    // it a second time.
    QTest::mouseMove(&window, QPoint(230, 30));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(230, 30));
    EXPECT_EQ(window.pos(), QPoint(130, 120));
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(200, 60));
    // Same distance again, but pressed at y 60; if this dragged too, the window would end at (160,
    // 140).
    QTest::mouseMove(&window, QPoint(230, 80));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(230, 80));
    EXPECT_EQ(window.pos(), QPoint(130, 120));
}

// The cases below expect its [_main_] section to read default=allowall, followed by one line for
// curl once a prompt has run.
const std::string kFilters = test::AllowAllFilters();

// A driver session whose request thread asks through the prompt window, with
// the child-window flag written to a settings hive as the program does.
class PromptSession : public ::testing::Test {
  protected:
    PromptSession() {
        f_.WriteFilters(kFilters);
        // Process 40 is the pid that the held requests carry, and its path is the one the prompt
        // and the filters text must show.
        f_.AddProcess(40, "/usr/bin/curl");
        DriverInterfaceOptions o = f_.Options(&prompt_);
        o.set_child_window_flag = [this](uint32_t v) {
            profile_.Write(Setting::kChilds, static_cast<int>(v));
        };
        // As the program does: a close waiting for an open prompt runs the GUI.
        o.pump = [] { QCoreApplication::processEvents(); };
        session_ = std::make_unique<DriverInterface>(f_.connector, std::move(o));
        // An empty delay lets the tests click as soon as the window exists.
        prompt_.set_input_delay({});
        // Reads the flag at the moment of showing, which proves it was set before the user could
        // see the window and not some time later.
        prompt_.set_on_shown([this](CConnectionPromptDlg* w) {
            flag_while_shown_ = profile_.Read(Setting::kChilds);
            shown_path_ = w->findChild<QLineEdit*>("1075")->text();
        });
    }
    // Closes in the destructor body, while the prompt, profile and fixture that the request thread
    // uses still exist. For tests that closed the session themselves this is a second close.
    ~PromptSession() override { session_->CloseDriver(); }

    // Holds a request and waits, running the GUI loop, for its prompt window.
    CConnectionPromptDlg* HoldAndWaitForPrompt(uint32_t id) {
        f_.driver.HoldRequest(Request(id, 40, kDirOut, kProtoTcp));
        // The window is created on this thread at the request thread's demand, so events must run
        // until it exists. Null means the wait timed out; callers assert on it before use.
        if (!test::ProcessEventsUntil([&] { return prompt_.window() != nullptr; }))
            return nullptr;
        return prompt_.window();
    }
    bool WaitAnswered() {
        return test::ProcessEventsUntil([&] { return f_.driver.answered().IsSet(); });
    }

    test::SessionFixture f_;
    test::TempDir hive_;
    // Built from a path inside hive_, so it has to be declared after it.
    ProgramProfile profile_{RegistryStore("HKEY_CURRENT_USER", hive_.File("Corvane.reg"))};
    CWindowPrompt prompt_;
    // Declared after prompt_ and profile_, so it is destroyed before them; its options point to
    // both.
    std::unique_ptr<DriverInterface> session_;
    // Neither 0 nor 1, so a hook that never ran can't pass for a real reading.
    int flag_while_shown_ = -1;
    QString shown_path_;
};

TEST_F(PromptSession, AnswersReachTheWaitingRequestThread) {
    struct Case {
        const char* name;
        std::function<void(CConnectionPromptDlg*)> act;
        uint32_t answer;
        const char* main_section;  // [_main_] afterwards
    } cases[] = {
        {"Allow",
         [](auto* w) {
             // The word template is needed because w has a dependent type inside a generic lambda.
             QTest::mouseClick(w->template findChild<QPushButton*>("1"), Qt::LeftButton);
         },
         kActionAllow, "default=allowall\n?/usr/bin/curl=ask\n"},
        {"Deny remembered",
         [](auto* w) {
             // The box is ticked first, because the click on Deny ends the prompt and takes the
             // remember state with it. A remembered answer is stored as denyall or allowall;
             // otherwise the line stays "?...=ask" whichever way it was answered.
             QTest::mouseClick(w->template findChild<QAbstractButton*>("1074"), Qt::LeftButton);
             QTest::mouseClick(w->template findChild<QPushButton*>("2"), Qt::LeftButton);
         },
         kActionDeny, "default=allowall\n/usr/bin/curl=denyall\n"},
        {"Allow remembered by the text button",
         [](auto* w) {
             QTest::mouseClick(w->template findChild<QPushButton*>("1084"), Qt::LeftButton);
             QTest::mouseClick(w->template findChild<QPushButton*>("1"), Qt::LeftButton);
         },
         kActionAllow, "default=allowall\n/usr/bin/curl=allowall\n"},
        {"Escape", [](auto* w) { QTest::keyClick(w, Qt::Key_Escape); }, kActionDeny,
         "default=allowall\n?/usr/bin/curl=ask\n"},
        {"Return on the default button", [](auto* w) { QTest::keyClick(w, Qt::Key_Return); },
         kActionAllow, "default=allowall\n?/usr/bin/curl=ask\n"},
    };
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the starting text back before the open loads it, so the curl line stored by the
        // previous case is gone.
        f_.WriteFilters(kFilters);
        ASSERT_TRUE(session_->OpenDriver());
        // Must come before the request is held: an event still set from the last case would end
        // WaitAnswered at once.
        f_.driver.answered().Reset();
        // Ids run from 11 upwards, so the lookup by id below finds this case's answer and no
        // earlier one.
        CConnectionPromptDlg* window = HoldAndWaitForPrompt(++id);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(flag_while_shown_, 1) << "the child-window flag is set while the prompt is open";
        EXPECT_EQ(shown_path_, "/usr/bin/curl");
        c.act(window);
        ASSERT_TRUE(WaitAnswered());
        EXPECT_EQ(f_.driver.Answers().at(id), c.answer);
        // Checked with no further wait, so the flag has to be cleared before the answer goes to
        // the device.
        EXPECT_EQ(profile_.Read(Setting::kChilds), 0) << "and cleared when it closes";
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return prompt_.window() == nullptr; }))
            << "the window is gone";
        std::string filters = f_.Filters();
        // Cuts at the first blank line and keeps one newline, giving "[_main_]\n" plus the
        // section's lines. With no blank line, npos + 1 wraps to 0 and the cut is empty, which
        // fails the comparison.
        EXPECT_EQ(filters.substr(0, filters.find("\n\n") + 1),
                  std::string("[_main_]\n") + c.main_section);
        // A new session forgets the answers of this one.
        ASSERT_TRUE(session_->CloseDriver());
    }
}

// Switching the firewall off with a prompt open: the close ends the prompt
// itself (its answer would change nothing) instead of waiting for a click.
TEST_F(PromptSession, CloseWhileThePromptIsOpenEndsItAndSendsNoAnswer) {
    ASSERT_TRUE(session_->OpenDriver());
    // A QPointer turns null when the window is deleted, so it can still be examined after the
    // close.
    QPointer<CConnectionPromptDlg> window = HoldAndWaitForPrompt(30);
    ASSERT_FALSE(window.isNull());
    // Called on the GUI thread, which the prompt also needs; the pump option set in the fixture
    // keeps events running during the wait.
    EXPECT_TRUE(session_->CloseDriver());
    // Hidden is enough at this point, as the deletion may need more events; the last line waits
    // for it.
    EXPECT_TRUE(window.isNull() || !window->isVisible()) << "the prompt has ended";
    EXPECT_TRUE(f_.driver.Answers().empty()) << "no answer is sent after the close";
    EXPECT_EQ(profile_.Read(Setting::kChilds), 0);
    // The ask line is there although no answer was given, so it doesn't depend on one.
    EXPECT_NE(f_.Filters().find("?/usr/bin/curl=ask"), std::string::npos) << f_.Filters();
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return window.isNull(); }));
}

TEST(WindowPrompt, DestroyedWhileAskingAnswersDeny) {
    auto prompt = std::make_unique<CWindowPrompt>();
    // Starts as the opposite of what is expected, so an answer that was never written fails both
    // checks.
    PromptAnswer answer{kActionAllow, true};
    std::thread worker([&] { answer = prompt->Ask(Request(3, 40, kDirOut, kProtoTcp)); });
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return prompt->window() != nullptr; }));
    QPointer<CConnectionPromptDlg> window = prompt->window();
    // Has to release the blocked Ask call with a result, or the join below would never return. The
    // worker's answer is read after that join, so the two threads don't touch it at once.
    prompt.reset();
    worker.join();
    EXPECT_EQ(answer.answer, kActionDeny);
    EXPECT_FALSE(answer.remember);
    EXPECT_TRUE(window.isNull()) << "the open window went with it";
}

TEST(WindowPrompt, AskOnTheGuiThreadRunsTheWindowInPlace) {
    CWindowPrompt prompt;
    prompt.set_input_delay({});
    // Queued before Ask, which blocks this thread in an event loop of its own; the timer fires
    // inside that loop, when the window is already open.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(prompt.window(), nullptr);
        QTest::mouseClick(prompt.window()->findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    PromptAnswer answer = prompt.Ask(Request(3, 40, kDirIn, kProtoTcp));
    EXPECT_EQ(answer.answer, kActionAllow);
    EXPECT_FALSE(answer.remember);
}

TEST(WindowPrompt, TheOpenWindowSaysWhenItsProgramGaveUp) {
    CWindowPrompt prompt;
    prompt.set_input_delay({});
    PromptAnswer answer{};
    std::thread worker([&] { answer = prompt.Ask(Request(3, 40, kDirOut, kProtoTcp)); });
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return prompt.window() != nullptr; }));
    const QString asked = QString::fromStdString(PromptHeading(kDirOut));
    EXPECT_EQ(Text(*prompt.window(), "1076"), asked);
    prompt.GivenUp();
    // The heading may change through a queued event, so it is polled. The original heading must
    // remain, with the notice on a line below it.
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
        return Text(*prompt.window(), "1076") == asked + "\n" + kGivenUpText;
    })) << Text(*prompt.window(), "1076").toStdString();
    // Still an answer to give, and it is taken.
    QTest::mouseClick(prompt.window()->findChild<QPushButton*>("1"), Qt::LeftButton);
    // The join runs no events, so the click alone must be enough to let the worker return.
    worker.join();
    EXPECT_EQ(answer.answer, kActionAllow);
}

}  // namespace
}  // namespace cv
