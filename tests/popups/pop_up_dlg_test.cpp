// The pop-up title list and its add dialog, offscreen.
#include "popups/pop_up_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "popups/add_pop_up_dlg.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

using Entries = std::vector<std::string>;

// Each test gets its own temporary folder, used as both install and lock folder, and scripts the
// add dialog through typed_. Log messages collect in log_ as "kind: message".
class PopUpDlgTest : public ::testing::Test {
  protected:
    PopUpDlgTest()
        : observer_([this](const std::string& kind, const std::string& message) {
              log_.push_back(kind + ": " + message);
          }) {
        SetLogServiceLibraryForTest("libCv_Utils_none.so");
        // The dialog reads and writes PopUps.dat only under this lock, so the lock file has to
        // exist before Open().
        LockFile::Create(kPopupsLockName, dir_.path());
    }
    ~PopUpDlgTest() override { SetLogServiceLibraryForTest(""); }

    std::unique_ptr<PopUpDlg> Open(const std::string& file) {
        // The file is written before show(), so that the dialog finds it when it fills the list.
        dir_.Write("PopUps.dat", file);
        auto w = std::make_unique<PopUpDlg>();
        w->SetInstallFolder(dir_.path());
        w->SetLockFolder(dir_.path());
        // Stands in for the add dialog: each click on Add takes the next string from typed_. The
        // callback holds this, so the dialog must not outlive the fixture.
        w->SetAddDialog([this]() -> std::optional<std::string> {
            // An empty queue plays a cancelled add dialog.
            if (typed_.empty())
                return std::nullopt;
            std::string t = typed_.front();
            typed_.erase(typed_.begin());
            return t;
        });
        w->show();
        return w;
    }
    // Child widgets carry their decimal control id as object name.
    static QListWidget* List(QWidget& w, int id) {
        return w.findChild<QListWidget*>(QString::number(id));
    }
    static QPushButton* Button(QWidget& w, int id) {
        return w.findChild<QPushButton*>(QString::number(id));
    }
    // Empties log_ as well, so a later check sees only newer messages.
    Entries TakeLog() { return std::exchange(log_, {}); }

    test::TempDir dir_;
    Entries typed_;
    Entries log_;
    // Declared after log_, so it is destroyed first and its callback cannot reach a dead vector.
    ScopedLogObserver observer_;
};

TEST_F(PopUpDlgTest, TheListShowsTheFileSortedAndApplyWithoutEditsLeavesItAlone) {
    auto w = Open("win%   \nads%\r\nCasino%\ntrailing");
    // Trailing blanks and the carriage return go, and "trailing" is dropped for want of a line
    // feed. The order ignores case: by bytes "Casino%" would come before "ads%".
    EXPECT_EQ(w->Entries(), (Entries{"ads%", "Casino%", "win%"}));
    EXPECT_FALSE(Button(*w, PopUpDlg::kDeleteId)->isEnabled());
    Button(*w, PopUpDlg::kApplyId)->click();
    // With no edits, Apply ends with the same code as Cancel.
    EXPECT_EQ(w->result(), 2);
    EXPECT_EQ(w->changed, 0);
    EXPECT_EQ(dir_.Read("PopUps.dat"), "win%   \nads%\r\nCasino%\ntrailing");
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(PopUpDlgTest, AddedEntriesAreNormalisedLoggedAndWrittenAtApply) {
    auto w = Open("zebra%\n");
    // These become "ads%", "casino%" and nothing: the blank entry is neither added nor logged, so
    // three clicks give two messages.
    typed_ = {"ads%%%", "  casino  ", "   "};
    for (int i = 0; i < 3; ++i)
        Button(*w, PopUpDlg::kAddId)->click();
    EXPECT_EQ(w->Entries(), (Entries{"ads%", "casino%", "zebra%"}));
    EXPECT_EQ(w->changed, 1);
    EXPECT_EQ(TakeLog(),
              (Entries(2, "LogEvent: One popup title to Popup Blocking System is added.")));
    Button(*w, PopUpDlg::kApplyId)->click();
    EXPECT_EQ(w->result(), 1);
    EXPECT_EQ(dir_.Read("PopUps.dat"), "ads%\ncasino%\nzebra%\n");
}

TEST_F(PopUpDlgTest, DeletingSelectedEntriesLogsEachAndAnAddRemovedStillRewrites) {
    auto w = Open("a%\nb%\n   \nc%\nd%\n");
    QListWidget* list = List(*w, PopUpDlg::kListId);
    // The blank line is an empty entry, sorted first.
    ASSERT_EQ(w->Entries(), (Entries{"", "a%", "b%", "c%", "d%"}));
    // Rows 1, 2 and 4 are "a%", "b%" and "d%". The gap at row 3 shows that removing one row does
    // not shift the others' deletion onto "c%".
    for (int row : {1, 2, 4})
        list->item(row)->setSelected(true);
    EXPECT_TRUE(Button(*w, PopUpDlg::kDeleteId)->isEnabled());
    Button(*w, PopUpDlg::kDeleteId)->click();
    EXPECT_EQ(w->Entries(), (Entries{"", "c%"}));
    EXPECT_EQ(TakeLog(),
              (Entries(3, "LogEvent: One popup title from Popup Blocking System is removed.")));
    EXPECT_FALSE(Button(*w, PopUpDlg::kDeleteId)->isEnabled());

    // "x" becomes "x%" and sorts to row 2, behind "" and "c%".
    typed_ = {"x"};
    Button(*w, PopUpDlg::kAddId)->click();
    list->clearSelection();
    list->item(2)->setSelected(true);
    Button(*w, PopUpDlg::kDeleteId)->click();
    Button(*w, PopUpDlg::kApplyId)->click();
    EXPECT_EQ(w->result(), 1);
    EXPECT_EQ(dir_.Read("PopUps.dat"), "\nc%\n");
}

TEST_F(PopUpDlgTest, CancelAndEscEndWithTheCancelCodeAndWriteNothing) {
    // Open() writes the file anew, so both passes start from "a%".
    for (bool esc : {false, true}) {
        auto w = Open("a%\n");
        typed_ = {"b"};
        Button(*w, PopUpDlg::kAddId)->click();
        if (esc)
            static_cast<QDialog*>(w.get())->reject();
        else
            Button(*w, 2)->click();
        EXPECT_EQ(w->result(), 2);
        // The edit stays counted after a cancel, so only the result code tells the two endings
        // apart.
        EXPECT_EQ(w->changed, 1);
        EXPECT_EQ(dir_.Read("PopUps.dat"), "a%\n");
    }
}

TEST_F(PopUpDlgTest, WithoutTheLockNothingIsReadOrWrittenAndApplyStillSaysOk) {
    std::filesystem::remove(dir_.File(kPopupsLockName));
    auto w = Open("a%\n");
    EXPECT_TRUE(w->Entries().empty());
    typed_ = {"b"};
    Button(*w, PopUpDlg::kAddId)->click();
    Button(*w, PopUpDlg::kApplyId)->click();
    // The code says that there were edits, not that they reached the file.
    EXPECT_EQ(w->result(), 1);
    EXPECT_EQ(dir_.Read("PopUps.dat"), "a%\n");
}

TEST_F(PopUpDlgTest, AFileThatCannotBeOpenedIsLoggedAtBothEnds) {
    // A folder of that name cannot be opened for writing even by root, which a permission bit
    // would not ensure. Open() is not used here because it would write the file.
    std::filesystem::create_directory(dir_.File("PopUps.dat"));
    auto w = std::make_unique<PopUpDlg>();
    w->SetInstallFolder(dir_.path());
    w->SetLockFolder(dir_.path());
    w->SetAddDialog([] { return std::optional<std::string>("b"); });
    w->show();
    Button(*w, PopUpDlg::kAddId)->click();
    Button(*w, PopUpDlg::kApplyId)->click();
    EXPECT_EQ(w->result(), 1);
    // The failed read leaves the dialog usable: the add between the two errors still works.
    EXPECT_EQ(TakeLog(), (Entries{"LogError: Cv_PopUps: OninitDialog: Unable to open popup file",
                                  "LogEvent: One popup title to Popup Blocking System is added.",
                                  "LogError: Cv_PopUps: OnApply: unable to open popup file."}));
}

TEST_F(PopUpDlgTest, TheAddDialogOffersTheOtherWindowsTitlesAndTheEditBoxText) {
    AddPopUpDlg add;
    add.SetMainWindowTitle("Corvane Personal Firewall");
    add.SetWindowSource([] {
        return std::optional<std::vector<popups::DesktopWindow>>(
            {{1, "Corvane Personal Firewall", 0},
             {2, "Program Manager", 0},
             {3, "  \t", 0},
             {4, "Win a prize!  ", 0},
             {5, "Editor", 0}});
    });
    add.show();
    QListWidget* list = List(add, AddPopUpDlg::kWindowListId);
    // The main window's own title, "Program Manager" and the blank title are left out; the
    // remaining two are trimmed and sorted.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Editor");
    EXPECT_EQ(list->item(1)->text(), "Win a prize!");
    QPushButton* ok = Button(add, AddPopUpDlg::kAddId);
    auto* edit = add.findChild<QLineEdit*>(QString::number(AddPopUpDlg::kEditId));
    EXPECT_FALSE(ok->isEnabled());
    edit->setText("   ");
    EXPECT_FALSE(ok->isEnabled());
    // Choosing a row copies its title into the edit box, which in turn enables the button.
    list->setCurrentRow(1);
    EXPECT_EQ(edit->text(), "Win a prize!");
    EXPECT_TRUE(ok->isEnabled());
    edit->setText(QString(120, 'u'));
    EXPECT_EQ(edit->text().size(), AddPopUpDlg::kMaxText);
    edit->setText(" www.ads.example ");
    ok->click();
    EXPECT_EQ(add.result(), 1);
    // The text is handed over untrimmed; the list dialog normalises it when it adds the entry.
    EXPECT_EQ(add.text, " www.ads.example ");
}

}  // namespace
}  // namespace cv
