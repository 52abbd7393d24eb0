// The pop-up title list with entries (one selected) and its add dialog with
// the open windows listed and one picked.
#include <QListWidget>
#include <fstream>

#include "gui/screens/screen_registry.h"
#include "popups/add_pop_up_dlg.h"
#include "popups/pop_up_dlg.h"

namespace cv::screens {
namespace {

CV_SCREEN("popups-list", [](ScreenContext& c) {
    // The file is closed at the end of this statement, before the dialog is created and can read
    // it.
    std::ofstream(c.install_folder() + "/PopUps.dat", std::ios::binary)
        << "casino%\nfree-prizes.example/win%\nHot singles%\nYou are the 1,000,000th visitor%\n"
           "ads.example.com/banner%\nLimited offer%\n";
    PopUpDlg w;
    w.SetInstallFolder(c.install_folder());
    w.SetLockFolder(c.session_dir());
    w.show();
    auto* list = w.findChild<QListWidget*>(QString::number(PopUpDlg::kListId));
    // Rows count from 0, so this is the third entry. item() returns null past the end, so the
    // sample needs at least three entries that the list shows.
    list->item(2)->setSelected(true);
    return Shot(w);
});

CV_SCREEN("popups-add", [](ScreenContext&) {
    AddPopUpDlg w;
    w.SetMainWindowTitle("Corvane Personal Firewall");
    // Replaces the real desktop with fixed windows. The first has the same title as the one given
    // to SetMainWindowTitle, so the dialog also meets the program's own window.
    w.SetWindowSource([] {
        return std::optional<std::vector<popups::DesktopWindow>>(
            {{1, "Corvane Personal Firewall", 0},
             {2, "Inbox - Mail", 0},
             {3, "Congratulations! You won - Web Browser", 0},
             {4, "Terminal", 0},
             {5, "notes.txt - Text Editor", 0}});
    });
    w.show();
    w.findChild<QListWidget*>(QString::number(AddPopUpDlg::kWindowListId))->setCurrentRow(0);
    return Shot(w);
});

}  // namespace
}  // namespace cv::screens
