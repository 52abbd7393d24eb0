// The log viewer window, offscreen: its views, menus, and loads that are
// switched or closed while they run.
#include "logs/cv_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "common/object_names.h"
#include "logs/log_table_model.h"
#include "options/companion_settings.h"
#include "platform/lock_file.h"
#include "platform/registry_store.h"
#include "skin/skin_label.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoot = "SOFTWARE\\Velmora\\Corvane";

// Gives each test its own install, session and registry folders, filled with two daily traffic
// logs of one line each, a security log and an event log with one line each. Tests normally call
// Open, then WaitLoaded, and then read the model through the static helpers.
class CvLogTest : public ::testing::Test {
  protected:
    CvLogTest() {
        // The environment carries the folder to code that is given no path, such as
        // CompanionSettings::CurrentUser(). The destructor unsets it so that no later test
        // inherits this folder.
        qputenv("CV_REGISTRY_DIR", registry_.path().c_str());
        store_.CreateKey(kRoot);
        store_.CreateKey(std::string(kRoot) + "\\ProgramControl");
        ::mkdir(install_.File("log").c_str(), 0755);
        LockFile::Create(kTrafficLockName, session_.path());
        LockFile::Create(kSecurityLockName, session_.path());
        // Traffic lines hold only a time; their date comes from the file name. Security and event
        // lines carry their own date.
        Write("20060101.log",
              "23:59:59\tDENY\tTCP\tIN\t10.0.0.7:3312\t192.168.0.2:139\tSystem\r\n");
        Write("20060102.log",
              "00:00:01\tALLOW\tUDP\tOUT\t192.168.0.2\t10.0.0.1:53\t/usr/bin/dig\r\n");
        Write("security.log",
              "06/01/02-14:02:09.371552 [**] Port scan [**] Recon [**] Priority 2 [**] TCP [**] "
              "10.0.0.7:3312 [**] 192.168.0.2:139\r\n");
        Write("event.log", "2006/01/02\t10:11:12\tOne filter rule is added to Firewall.\n");
    }
    ~CvLogTest() override { qunsetenv("CV_REGISTRY_DIR"); }

    void Write(const std::string& name, const std::string& text) {
        install_.Write("log/" + name, text);
    }

    // Folders and date are set before show(), because showing the window starts the load. The
    // fixed day, 2 January 2006, keeps the display period independent of the clock.
    std::unique_ptr<CCv_Log> Open(const std::string& kind) {
        auto w = std::make_unique<CCv_Log>(kind);
        w->SetInstallFolder(install_.path());
        w->SetLockFolder(session_.path());
        w->SetToday([] { return logs::LogDate{2006, 1, 2}; });
        w->show();
        return w;
    }
    // Shows the window and waits until its load has ended.
    static void WaitLoaded(CCv_Log& w) {
        // Call this straight after Open or a switch of views. A spy misses a signal sent before it
        // was made, so for a load that has already ended it would wait the full 60 seconds and
        // fail.
        QSignalSpy done(&w, &CCv_Log::loadCompleted);
        ASSERT_TRUE(done.wait(60000));
    }
    // Reads the model and not the header view, so the order is that of the columns, whatever
    // sections a user may have moved.
    static QStringList Headers(CCv_Log& w) {
        QStringList out;
        for (int c = 0; c < w.Model().columnCount(); ++c)
            out << w.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }
    static QStringList Row(CCv_Log& w, int row) {
        QStringList out;
        for (int c = 0; c < w.Model().columnCount(); ++c)
            out << w.Model().data(w.Model().index(row, c), Qt::DisplayRole).toString();
        return out;
    }
    // The id must belong to an existing label, since the result of the lookup is used without a
    // check.
    static QString Text(CCv_Log& w, int id) {
        return w.findChild<QLabel*>(QString::number(id))->text();
    }
    std::vector<std::string> TempCopies() const {
        std::vector<std::string> names;
        // Searching backwards from position 0 can match only at the start of the name, which makes
        // this a prefix test.
        for (const auto& e : fs::directory_iterator(install_.File("log")))
            if (e.path().filename().string().rfind("temp_", 0) == 0)
                names.push_back(e.path());
        return names;
    }
    bool LockFree(const char* name) const {
        bool busy = false;
        // The lock taken by the probe belongs to a temporary and is given back at the end of the
        // statement, so asking does not leave it busy.
        return LockFile::TryTake(name, session_.path(), busy).has_value();
    }
    // Texts and check marks of a button's popup, "*" marking a check.
    static QStringList MenuItems(CCv_Log& w, int button) {
        QStringList out;
        // The menu is built but not shown, so its entries can be read without a popup waiting for
        // input. A checked entry reads like "*1 day 32775".
        std::unique_ptr<QMenu> menu = w.BuildMenu(button);
        for (QAction* a : menu->actions())
            out << (a->isChecked() ? "*" : "") + a->text() + " " +
                       QString::number(a->data().toInt());
        return out;
    }
    static QMenu* ShownMenu() {
        // A popup menu is a top-level widget of its own, so it is found here and not among the
        // children of the window.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible())
                return menu;
        }
        return nullptr;
    }
    // Clicks a button and picks the item with `command` from its popup.
    static void Choose(CCv_Log& w, int button, int command) {
        bool seen = false;
        // The popup may run its own event loop inside click(), so the choice is scheduled before
        // the click and tries again every 10 ms until a menu is visible. It holds references to
        // locals of this method, so click() must not return before the popup has been answered.
        std::function<void()> pick = [&] {
            QMenu* menu = ShownMenu();
            if (!menu) {
                QTimer::singleShot(10, pick);
                return;
            }
            for (QAction* a : menu->actions()) {
                if (a->data().toInt() == command) {
                    seen = true;
                    menu->setActiveAction(a);
                }
            }
            // Return triggers the active entry. It is sent even when no entry matched; seen then
            // stays false and the check after the click names the missing command.
            QTest::keyClick(menu, Qt::Key_Return);
        };
        QTimer::singleShot(0, pick);
        w.findChild<QPushButton*>(QString::number(button))->click();
        EXPECT_TRUE(seen) << "no item " << command << " in the popup of " << button;
    }

    // The folders are declared before the store because its initializer takes a path from
    // registry_.
    test::TempDir install_, session_, registry_;
    RegistryStore store_{kCurrentUserRoot, registry_.File("Corvane.reg")};
};

// The first row is the newest, so the traffic log of 2 January comes before that of 1 January. An
// endpoint without a port shows a single space in the port column. Security fields keep the blanks
// around their separators, as in " Port scan ", while priority 2 is shown as "Medium" and the
// fraction of the second is cut.
TEST_F(CvLogTest, EachViewWithItsColumnsAndTitles) {
    struct Case {
        const char* kind;
        const char* title;
        QStringList headers;
        QStringList top;
        int rows;
    } cases[] = {
        {"traffic.log",
         "Traffic Log",
         {"DATE", "TIME", "ACTION", "PACKET", "IN/OUT", "SOURCE IP", "SOURCE PORT",
          "DESTINATION IP", "DESTINATION PORT", "APPLICATION NAME"},
         {"01/02/2006", "00:00:01", "ALLOW", "UDP", "OUT", "192.168.0.2", " ", "10.0.0.1", "53",
          "/usr/bin/dig"},
         2},
        {"security.log",
         "Security Log",
         {"DATE", "TIME", "ATTEMPT", "TYPE", "SEVERITY", "PROTOCOL", "SOURCE IP", "SOURCE PORT",
          "DESTINATION IP", "DESTINATION PORT"},
         {"01/02/2006", "14:02:09", " Port scan ", " Recon ", "Medium", " TCP ", " 10.0.0.7",
          "3312 ", " 192.168.0.2", "139"},
         1},
        {"event.log",
         "Event Log",
         {"DATE", "TIME", "ACTION"},
         {"01/02/2006", "10:11:12", "One filter rule is added to Firewall."},
         1},
    };
    for (const Case& c : cases) {
        auto w = Open(c.kind);
        WaitLoaded(*w);
        EXPECT_EQ(w->windowTitle(), c.title);
        EXPECT_EQ(Text(*w, CCv_Log::kTitleId), c.title);
        EXPECT_EQ(Headers(*w), c.headers);
        // Stops the test when the count is wrong, before row 0 of a possibly empty model is read.
        ASSERT_EQ(w->Model().rowCount(), c.rows) << c.kind;
        EXPECT_EQ(Row(*w, 0), c.top);
        // The load is over: percentage, "Completed" and the bar are hidden.
        EXPECT_FALSE(w->findChild<QProgressBar*>("1001")->isVisible());
        EXPECT_FALSE(w->findChild<QLabel*>("1009")->isVisible());
        EXPECT_EQ(Text(*w, CCv_Log::kPercentId), "100 %");
    }
    auto w = Open("traffic.log");
    WaitLoaded(*w);
    auto* header = w->findChild<QTableView*>("1000")->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 100);
    EXPECT_EQ(header->sectionSize(3), 80);
    EXPECT_TRUE(header->sectionsMovable());
    // Every caption fits its column in the header's bold face.
    QFont bold = header->font();
    bold.setBold(true);
    for (int i = 0; i < header->count(); ++i) {
        const QString caption = header->model()->headerData(i, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(i), QFontMetrics(bold).horizontalAdvance(caption) + 8)
            << caption.toStdString();
    }
}

TEST_F(CvLogTest, PeriodMenuChecksTheStoredPeriodAndAppliesItNextLoad) {
    // Seven days is a valid stored period but has no menu entry, so DisplayPeriod() returns 7
    // while no entry carries a check mark.
    store_.SetValue(kRoot, RegistryValue::Dword("Logsdays", 7));
    {
        auto w = Open("traffic.log");
        WaitLoaded(*w);
        EXPECT_EQ(w->DisplayPeriod(), 7);
        EXPECT_EQ(MenuItems(*w, CCv_Log::kPeriodButtonId),
                  (QStringList{"1 day 32775", "2 days 32777", "3 days 32778", "5 days 32779",
                               "10 days 32780"}));
        EXPECT_EQ(MenuItems(*w, CCv_Log::kLogsButtonId),
                  (QStringList{"Event Log 32776", "*Traffic Log 32773", "Security Log 32774"}));
        EXPECT_EQ(MenuItems(*w, CCv_Log::kFileButtonId), (QStringList{"Exit 32771"}));

        // 25 December is eight days before 2 January: outside a period of seven days, inside one
        // of ten. The row therefore appears only after the second window loads with 10, and comes
        // last as the oldest.
        Write("20051225.log", "12:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tx\n");
        Choose(*w, CCv_Log::kPeriodButtonId, CCv_Log::kCmd1Day);
        EXPECT_EQ(CompanionSettings::CurrentUser().ReadLogsDays(), 1u);
        EXPECT_EQ(w->Model().rowCount(), 2);  // not reloaded
        EXPECT_EQ(MenuItems(*w, CCv_Log::kPeriodButtonId)[0], "*1 day 32775");
        Choose(*w, CCv_Log::kPeriodButtonId, CCv_Log::kCmd10Days);
    }
    auto w = Open("traffic.log");
    WaitLoaded(*w);
    EXPECT_EQ(MenuItems(*w, CCv_Log::kPeriodButtonId)[4], "*10 days 32780");
    EXPECT_EQ(w->Model().rowCount(), 3);
    EXPECT_EQ(Row(*w, 2)[0], "12/25/2005");
}

TEST_F(CvLogTest, SwitchingKindsFromTheLogsMenu) {
    auto w = Open("security.log");
    WaitLoaded(*w);
    Choose(*w, CCv_Log::kLogsButtonId, CCv_Log::kCmdEventLog);
    EXPECT_EQ(w->windowTitle(), "Event Log");
    // The old rows are gone as soon as the choice returns; rows of the new kind arrive only once
    // the event loop runs again.
    EXPECT_EQ(w->Model().rowCount(), 0);
    WaitLoaded(*w);
    EXPECT_EQ(Headers(*w), (QStringList{"DATE", "TIME", "ACTION"}));
    EXPECT_EQ(Row(*w, 0)[2], "One filter rule is added to Firewall.");

    // The kind already shown: only the window title is set again.
    w->setWindowTitle("x");
    Choose(*w, CCv_Log::kLogsButtonId, CCv_Log::kCmdEventLog);
    EXPECT_EQ(w->windowTitle(), "Event Log");
    EXPECT_EQ(w->Model().rowCount(), 1);
    EXPECT_FALSE(w->LoadRunning());
}

// A load that waits for the traffic lock (the dispatcher holds it) or reads
// a long file is stopped by a switch: no copy is left, no lock stays taken,
// and no row of the stopped load shows up afterwards.
TEST_F(CvLogTest, SwitchingViewsDuringALoad) {
    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "12:00:00\tALLOW\tTCP\tOUT\t1.1.1.1:1\t2.2.2.2:2\tbig\r\n";
    Write("20051231.log", lines);
    // The first pass stops a loader that is waiting for the lock, the second one that has already
    // delivered some of the 100000 lines.
    for (bool hold_lock : {true, false}) {
        std::optional<LockFile> held;
        if (hold_lock)
            held = LockFile::Take(kTrafficLockName, session_.path());
        auto w = Open("traffic.log");
        // With the lock held no rows can be expected, so a running load is enough. Without it the
        // loop also waits for the first rows, which makes the later check for zero rows
        // meaningful.
        while (!w->LoadRunning() || (!hold_lock && w->Model().rowCount() == 0))
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // In the first pass the test still holds the traffic lock, so the switch has to end a
        // waiting loader without ever getting that lock. When the call returns, the old load and
        // its copy are gone and the new load has yet to start.
        w->OnLogsEvent();
        EXPECT_FALSE(w->LoadRunning());
        EXPECT_EQ(w->Model().rowCount(), 0);
        EXPECT_TRUE(TempCopies().empty());
        // The test's own hold must go first, or the probe below would find the lock busy because
        // of the test itself. In the second pass there is nothing to release.
        held.reset();
        EXPECT_TRUE(LockFree(kTrafficLockName));
        WaitLoaded(*w);
        EXPECT_EQ(Headers(*w).size(), 3);
        // The event log has one line, so a late row from the stopped traffic load would raise this
        // count.
        EXPECT_EQ(w->Model().rowCount(), 1);
    }
}

TEST_F(CvLogTest, ClosingDuringALoad) {
    // The flag is set by hand so that the last check can see the closing window put it back to 0.
    store_.SetValue(std::string(kRoot) + "\\ProgramControl", RegistryValue::Dword("childs", 1));
    auto held = LockFile::Take(kSecurityLockName, session_.path());
    auto w = Open("security.log");
    // The loader makes its copy on its own thread, then waits for the lock.
    QDeadlineTimer deadline(60000);
    // A copy in the log folder is the sign that the loader has got as far as the lock. If none
    // appears within 60 seconds the loop ends and the checks below fail instead of hanging.
    while (TempCopies().empty() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(w->LoadRunning());
    EXPECT_EQ(TempCopies().size(), 1u);
    // The security lock is still held here, so closing must not depend on the loader getting it.
    Choose(*w, CCv_Log::kFileButtonId, CCv_Log::kCmdExit);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->LoadRunning());
    EXPECT_TRUE(TempCopies().empty());
    held.reset();
    EXPECT_TRUE(LockFree(kSecurityLockName));
    EXPECT_EQ(store_.QueryDword(std::string(kRoot) + "\\ProgramControl", "childs"), 0u);
}

// By default QDialog treats both Escape and close() as a rejection, so Accepted shows that this
// window handles them in its own way.
TEST_F(CvLogTest, EscapeAndTheWindowsCloseEndWithOk) {
    for (int how = 0; how < 2; ++how) {
        auto w = Open("event.log");
        WaitLoaded(*w);
        if (how == 0) {
            QTest::keyClick(w.get(), Qt::Key_Escape);
        } else {
            w->close();
        }
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(CvLogTest, TheCloseBoxEndsWithOkAndClearsTheChildWindowFlag) {
    const std::string key = std::string(kRoot) + "\\ProgramControl";
    store_.SetValue(key, RegistryValue::Dword("childs", 1));
    auto w = Open("event.log");
    WaitLoaded(*w);
    // A press in the caption strip beside the close box does not close.
    QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(w->width() - 40, 17));
    EXPECT_TRUE(w->isVisible());
    QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(w->width() - 18, 17));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(store_.QueryDword(key, "childs"), 0u);
}

TEST_F(CvLogTest, ListOperationsAndDates) {
    // Given only a null pointer, the window takes the security log as its kind.
    CCv_Log w(nullptr);
    EXPECT_EQ(w.LogKind(), "security.log");
    w.SetHeader();
    // Column 0 inserts a new row at the given index and moves the others down, so "second" ends up
    // above "first". Any other column used here fills a cell of an existing row. The result is the
    // row, or -1 if there is no such row.
    EXPECT_EQ(w.AddItem(0, 0, "first"), 0);
    EXPECT_EQ(w.AddItem(0, 0, "second"), 0);
    EXPECT_EQ(w.AddItem(1, 2, "attempt"), 1);
    EXPECT_EQ(w.AddItem(5, 2, "no such row"), -1);
    EXPECT_EQ(Row(w, 0)[0], "second");
    EXPECT_EQ(Row(w, 1)[0], "first");
    EXPECT_EQ(Row(w, 1)[2], "attempt");
    EXPECT_EQ(w.AddColumn("EXTRA", 1), 1);
    EXPECT_EQ(Headers(w)[1], "EXTRA");

    // splitDate takes a writable buffer, hence the array. It stores the cutoff that CompareDate
    // uses and so must run first; the cutoff day itself still counts as inside (1), the day before
    // does not (0).
    char cutoff[] = "2005/12/28";
    w.splitDate(cutoff);
    EXPECT_EQ(w.CompareDate("2005/12/28"), 1);
    EXPECT_EQ(w.CompareDate("2005/12/27"), 0);
    EXPECT_EQ(w.ConvertDate("2005/12/28"), "12/28/2005");
    w.SetRegKey(3);
    EXPECT_EQ(w.RetrieveKeyValue(), 3u);
}

TEST_F(CvLogTest, DeleteLogsPrunesTheInstallFolder) {
    CCv_Log w(nullptr);
    w.SetInstallFolder(install_.path());
    w.SetLockFolder(session_.path());
    // Counted back from 11 January, the file of the 1st is ten days old and goes, while that of
    // the 2nd is nine days old and stays. The event log has no date in its name and is kept.
    w.SetToday([] { return logs::LogDate{2006, 1, 11}; });
    w.DeleteLogs();
    EXPECT_FALSE(fs::exists(install_.File("log/20060101.log")));
    EXPECT_TRUE(fs::exists(install_.File("log/20060102.log")));
    EXPECT_TRUE(fs::exists(install_.File("log/event.log")));
}

}  // namespace
}  // namespace cv
