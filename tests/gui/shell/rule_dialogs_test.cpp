// The custom rule list, the Add Rule dialog and the neighbourhood dialog
// offscreen on a real filters.dat: what they write, byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "common/object_names.h"
#include "core/shell/neighbourhood.h"
#include "gui/shell/add_rule_dlg.h"
#include "gui/shell/custom_rules_dlg.h"
#include "gui/shell/message_box.h"
#include "gui/shell/network_dlg.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "skin/skin_button.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace cv::shell {
namespace {

constexpr const char* kLocal = "192.168.1.5";

// Gives each test a folder with the filters lock file, and collects message boxes and log lines in
// lists instead of showing them.
class RuleDialogsTest : public ::testing::Test {
  protected:
    RuleDialogsTest() {
        LockFile::Create(kFiltersLockName, dir_.path());
        // A real box would wait for a user; this one only records its text.
        SetMessageBoxHandler([this](QWidget*, const std::string& text) { boxes_.push_back(text); });
    }
    // The handler holds a pointer to this fixture, so it has to be taken away before the fixture
    // is gone.
    ~RuleDialogsTest() override { SetMessageBoxHandler({}); }

    std::string Filters() const { return dir_.Read("filters.dat"); }
    template <typename T>
    static T* Find(QWidget* in, int id) {
        // Controls carry their id in decimal as object name; the result is null when there is no
        // child of type T with that name.
        return in->findChild<T*>(QString::number(id));
    }
    static void Click(QWidget* in, int id) { Find<CSkinButton>(in, id)->click(); }

    // Fills the Add Rule dialog once it runs, then presses Add Rule (and
    // Cancel when it stays open).
    void AddRule(CCustomRulesDlg& list, const char* destination, const char* port_from,
                 const char* action, const char* direction, const char* protocol) {
        // The click at the end of this function returns only when the dialog is closed, so the
        // filling is queued first and runs inside the dialog's own event loop.
        QTimer::singleShot(0, [&, destination, port_from, action, direction, protocol] {
            CAddRuleDlg* d = &list.AddRuleDialog();
            auto* ip = Find<CIpAddressField>(d, CAddRuleDlg::kDestinationIp);
            ip->SetText(destination);
            Find<QLineEdit>(d, CAddRuleDlg::kDestinationFrom)->setText(port_from);
            Find<QComboBox>(d, CAddRuleDlg::kAction)->setCurrentText(action);
            Find<QComboBox>(d, CAddRuleDlg::kDirection)->setCurrentText(direction);
            Find<QComboBox>(d, CAddRuleDlg::kProtocol)->setCurrentText(protocol);
            Click(d, CAddRuleDlg::kAddRule);
            // A refused rule leaves the dialog open. Without Cancel the click that opened it would
            // not return.
            if (d->isVisible())
                Click(d, CAddRuleDlg::kCancel);
        });
        Click(&list, CCustomRulesDlg::kAddRule);
    }

    test::TempDir dir_;
    std::vector<std::string> boxes_;
    std::vector<std::string> logged_;
    // Declared after logged_, so it is destroyed first and cannot write to a list that no longer
    // exists.
    ScopedLogObserver observer_{[this](const std::string& kind, const std::string& text) {
        logged_.push_back(kind + ": " + text);
    }};
};

// Typed as an address is written: a dot, or a third digit, moves on to the
// next part.
TEST(IpAddressField, ADotOrAFullPartMovesToTheNextPart) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.1.255.7", "10.1.255.7"},
        {"192168.2.1", "192.168.2.1"},  // full parts move on by themselves
        {"10..1.2.3", "10.1.2.3"},      // a dot in an empty part stays there
    };
    for (auto [typed, address] : cases) {
        SCOPED_TRACE(typed);
        QWidget window;
        auto* field = new CIpAddressField(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        field->Part(0)->setFocus();
        // Each character goes to the part that has the focus at that moment, so a missing move
        // puts the following digits in the wrong part.
        for (const char* c = typed; *c; ++c)
            QTest::keyClicks(QApplication::focusWidget(), QString(QChar(*c)));
        EXPECT_EQ(field->Text(), address);
    }
}

TEST_F(RuleDialogsTest, CustomRulesAreEditedAndWrittenAsTheirSection) {
    // The section has a comment line and spaces between its words, both of which look different
    // after the list has been written back.
    dir_.Write("filters.dat",
               "[_main_]\ndefault=custom allowall\n[custom]\n; first a comment\n"
               "ALLOW UDP * FROM SELF TO LOCALNET\n"
               "DENY TCP IN FROM ANY TO SELF:23\n"
               "ALLOW TCP OUT FROM SELF TO 10.0.0.9:25\n"
               "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    CCustomRulesDlg list(
        dir_.path(), [] { return std::string(kLocal); }, dir_.path());
    auto* table = Find<QTableView>(&list, CCustomRulesDlg::kList);
    // The comment line is not a row, so the four lines of the section give three.
    ASSERT_EQ(table->model()->rowCount(), 3);
    // SELF is displayed as the local address, while LOCALNET stays a word.
    EXPECT_EQ(table->model()->index(0, 3).data().toString().toStdString(), kLocal);
    EXPECT_EQ(table->model()->index(0, 5).data().toString().toStdString(), "LOCALNET");
    auto* remove = Find<CSkinButton>(&list, CCustomRulesDlg::kDeleteRule);
    EXPECT_FALSE(remove->isEnabled());

    // Two selected rows go, each logged.
    table->selectRow(0);
    // Select without Clear adds row 2 to the selected row 0; another selectRow would replace it.
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(remove->isEnabled());
    Click(&list, CCustomRulesDlg::kDeleteRule);
    EXPECT_FALSE(remove->isEnabled());
    // Rows 0 and 2 go and the DENY rule stays. Taking out row 0 moves the old row 2 to index 1, so
    // the removal has to allow for that shift.
    ASSERT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(list.Rows()[0][0], "DENY");

    // A rule the checks refuse is never added; an accepted one is.
    AddRule(list, "10.0.0.1", "70000", "ALLOW", "OUT", "TCP");
    // 70000 is above the highest port number, 65535.
    EXPECT_EQ(boxes_, std::vector<std::string>{"Invalid Destination Ports"});
    EXPECT_EQ(list.Rows().size(), 1u);
    AddRule(list, "10.0.0.1", "80", "ALLOW", "OUT", "TCP");
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_TRUE(list.Modified());
    // Two removals and one addition: the refused rule leaves no line.
    EXPECT_EQ(logged_,
              (std::vector<std::string>{"LogEvent: One filter rule is removed from Firewall.",
                                        "LogEvent: One filter rule is removed from Firewall.",
                                        "LogEvent: One filter rule is added to Firewall."}));

    Click(&list, CCustomRulesDlg::kApply);
    EXPECT_EQ(list.result(), QDialog::Accepted);
    // The section comes back with tabs and without its comment, and the sections around it are
    // unchanged. SELF is written as the word, not as the address the table displayed.
    EXPECT_EQ(Filters(),
              "[_main_]\ndefault=custom allowall\n[custom]\n"
              "DENY\tTCP\tIN\tFROM\tANY\tTO\tSELF:23\n"
              "ALLOW\tTCP\tOUT\tFROM\tSELF\tTO\t10.0.0.1:80\n"
              "[allowall]\nALLOW * * FROM ANY TO ANY\n");
}

TEST_F(RuleDialogsTest, ApplyWithoutChangesWritesNothingButEndsWithOk) {
    // Written with spaces on purpose: a rewritten section would have tabs, so equal text shows
    // that the file was left alone.
    const std::string filters = "[custom]\nALLOW UDP * FROM SELF TO LOCALNET\n";
    dir_.Write("filters.dat", filters);
    CCustomRulesDlg list(
        dir_.path(), [] { return std::string(kLocal); }, dir_.path());
    Click(&list, CCustomRulesDlg::kApply);
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_FALSE(list.Modified());
    EXPECT_EQ(Filters(), filters);
}

TEST_F(RuleDialogsTest, TheNeighbourhoodChoiceRewritesLocalnetOnlyWhenItChanged) {
    const std::string head = "[_main_]\ndefault=localnet allowall\n[localnet]\n";
    const std::string tail = "[allowall]\nALLOW * * FROM ANY TO ANY\n";
    std::string allow;
    // Taken from LocalnetBlock itself, so the dialog must recognise exactly these lines as the
    // allow choice.
    for (const auto& l : LocalnetBlock(true))
        allow += l + "\n";
    dir_.Write("filters.dat", head + allow + tail);
    ProgramProfile profile(RegistryStore(kCurrentUserRoot, dir_.File("Corvane.reg")));

    {
        // The inner scope closes this dialog before the next one reads the file.
        CNetworkDlg same(dir_.path(), profile, dir_.path());
        EXPECT_TRUE(Find<CSkinButton>(&same, CNetworkDlg::kAllowRadio)->isChecked());
        Click(&same, CNetworkDlg::kApply);
        // Apply without a change ends as Rejected here, whereas the custom rule list ends as
        // Accepted in the same case. A caller can thus take Accepted as a sign of a changed
        // choice.
        EXPECT_EQ(same.result(), QDialog::Rejected);
        EXPECT_EQ(Filters(), head + allow + tail);
    }
    CNetworkDlg dialog(dir_.path(), profile, dir_.path());
    // Clicks the text beside the radio button, which has to move the choice just as the button
    // does and clear the other one.
    Click(&dialog, CNetworkDlg::kDenyText);
    EXPECT_TRUE(Find<CSkinButton>(&dialog, CNetworkDlg::kDenyRadio)->isChecked());
    EXPECT_FALSE(Find<CSkinButton>(&dialog, CNetworkDlg::kAllowRadio)->isChecked());
    Click(&dialog, CNetworkDlg::kApply);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    std::string deny;
    for (const auto& l : LocalnetBlock(false))
        deny += l + "\n";
    // Only the lines of [localnet] are replaced; the head and tail stay byte for byte.
    EXPECT_EQ(Filters(), head + deny + tail);
    // The choice is kept in the profile as well as in the file, and 0 stands for deny.
    EXPECT_EQ(ReadNeighbourhood(profile), 0);
}

}  // namespace
}  // namespace cv::shell
