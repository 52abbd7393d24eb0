// cv_skin_demo OUTDIR: renders the skin's pieces offscreen for review:
// skin.png (a window on the main background with buttons in every state and
// labels), skin-prompt.png and skin-about.png (the other backgrounds with
// their controls' places), skin-images.png (every icon, normal and hover).
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>
#include <cstdio>

#include "skin/skin_button.h"
#include "skin/skin_dialog.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"

namespace {

namespace id = cv::skin_id;

// No mouse moves over these windows, so the enter event is made by hand. sendEvent delivers it
// before returning, which is why an event on the stack is enough; no leave event follows before
// Shot grabs the window.
void Hover(cv::CSkinButton* button) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(button->mapToGlobal(QPoint(2, 2))));
    QCoreApplication::sendEvent(button, &enter);
}

// The parent owns the button. An icon of 0 means none; otherwise icon + 1 goes in the first slot
// as the hover picture and icon itself in the fourth, so this works only for images whose hover id
// directly follows the normal one.
cv::CSkinButton* Button(QWidget* parent, const QString& text, QRect where, int icon = 0,
                        unsigned style = cv::CSkinButton::kPushButton) {
    auto* button = new cv::CSkinButton(text, parent, style);
    button->setGeometry(where);
    button->UseWindowLook(id::kHandCursor);
    if (icon)
        button->SetIcons(icon + 1, 0, 0, icon, 0, 0);
    return button;
}

cv::CSkinLabel* Label(QWidget* parent, const QString& text, QRect where) {
    auto* label = new cv::CSkinLabel(text, parent);
    label->setGeometry(where);
    label->SetTransparent(true);
    label->SetTextColor(cv::kSkinTextColour);
    return label;
}

// SetBitmap comes first because the size is then read back from the bitmap, e.g. 550 × 330 for the
// main background. The controls are children of the dialog and go with it when the caller's
// pointer ends.
std::unique_ptr<cv::CSkinDialog> Window(int templateId, int bitmap) {
    auto dialog = std::make_unique<cv::CSkinDialog>(templateId);
    dialog->SetBitmap(bitmap);
    dialog->resize(dialog->BitmapWidth(), dialog->BitmapHeight());
    dialog->SetRoundedRegion(25, 25);
    return dialog;
}

// The window as the screen shows it: outside the rounded region the desktop.
QImage Shot(QWidget& window) {
    QImage image(window.size(), QImage::Format_RGB32);
    image.fill(QColor(58, 62, 70));
    QPainter painter(&image);
    // A widget without a mask returns an empty region, and clipping to that would leave just the
    // backdrop, so the full rectangle stands in for it. grab() itself pays no heed to the mask.
    painter.setClipRegion(window.mask().isEmpty() ? QRegion(window.rect()) : window.mask());
    painter.drawPixmap(0, 0, window.grab());
    return image;
}

QImage MainDemo() {
    auto window = Window(102, id::kMainBackground);
    const char* categories[] = {"FireWall", "Intrusion Protection", "Ad and Pop-up",
                                "Program Control"};
    const int icons[] = {id::kFirewallIcon, id::kIntrusionIcon, id::kPopupIcon,
                         id::kProgramControlIcon};
    cv::CSkinButton* category[4];
    // Rows start at y 44, 88, 132 and 176 and are 38 high, so the last ends at 214, inside the
    // category panel of the background (y 34..254).
    for (int i = 0; i < 4; ++i)
        category[i] =
            Button(window.get(), categories[i], QRect(16, 44 + i * 44, 150, 38), icons[i]);
    Hover(category[1]);
    category[2]->setDown(true);

    auto* on = Button(window.get(), "Enable Firewall", QRect(196, 50, 330, 30), 0,
                      cv::CSkinButton::kAutoCheckBox);
    // A check box uses the same two slots for its states: the checked picture in the first, the
    // empty one in the fourth.
    on->SetIcons(id::kCheckBoxCheckedIcon, 0, 0, id::kCheckBoxIcon, 0, 0);
    on->setChecked(true);
    Button(window.get(), "Network Neighborhood", QRect(196, 90, 220, 30));
    Hover(Button(window.get(), "Custom Control", QRect(196, 126, 220, 30)));
    Label(window.get(), "Firewall is Activated!", QRect(196, 176, 330, 70));

    const char* commands[] = {"Stop All", "Indicators", " Logs", "Options", "Help"};
    const int commandIcons[] = {id::kStopAllIcon, 0, id::kLogsIcon, id::kOptionsIcon,
                                id::kHelpIcon};
    for (int i = 0; i < 5; ++i) {
        cv::CSkinButton* b =
            Button(window.get(), commands[i], QRect(16 + i * 106, 276, 96, 36), commandIcons[i]);
        // The 0 in commandIcons kept Button from adding an icon + 1 picture here; this one image
        // fills both slots.
        if (i == 1)
            b->SetIcons(id::kIndicatorsClosedIcon, 0, 0, id::kIndicatorsClosedIcon, 0, 0);
        if (i == 3)
            Hover(b);
        if (i == 4)
            b->setEnabled(false);
    }
    return Shot(*window);
}

QImage PromptDemo() {
    auto window = Window(184, id::kPromptBackground);
    Label(window.get(),
          "A Local application is trying to connect to internet! \nHere are the details",
          QRect(20, 36, 360, 36));
    Label(window.get(), "Application", QRect(20, 78, 120, 16));
    Label(window.get(), "Process Id :", QRect(20, 124, 95, 16));
    Label(window.get(), "4242", QRect(115, 124, 125, 16));
    Label(window.get(), "Remote IP :", QRect(20, 144, 95, 16));
    Label(window.get(), "127.0.0.1", QRect(115, 144, 125, 16));
    Label(window.get(), "Protocol :", QRect(20, 164, 95, 16));
    Label(window.get(), "TCP", QRect(115, 164, 125, 16));
    Button(window.get(),
           "Remember my answer and apply the same answer for all other connections of this "
           "process!",
           QRect(40, 186, 345, 34));
    Hover(Button(window.get(), "Allow", QRect(90, 232, 90, 28), id::kAllowIcon,
                 cv::CSkinButton::kDefPushButton));
    Button(window.get(), "Deny", QRect(220, 232, 90, 28), id::kDenyIcon);
    return Shot(*window);
}

QImage AboutDemo() {
    auto window = Window(100, id::kAboutBackground);
    auto* icon = new QLabel(window.get());
    icon->setPixmap(cv::SkinPixmap(id::kProgramIcon));
    icon->setGeometry(26, 64, 48, 48);
    Label(window.get(),
          "Corvane Personal Firewall\nCorvane Personal Firewall Version : 3.1.0.7 [3.1.0.7]",
          QRect(90, 52, 248, 90));
    Button(window.get(), "OK", QRect(135, 158, 90, 30));
    return Shot(*window);
}

// Each of the 12 icons has a column 56 wide, giving a sheet 40 + 12 * 56 = 712 wide: normal,
// hover, and hover again stretched to 48 × 48. The hover picture is fetched as id + 1, so an icon
// added here needs its partner at that id.
QImage ImageSheet() {
    const int ids[] = {id::kFirewallIcon,       id::kIntrusionIcon, id::kPopupIcon,
                       id::kProgramControlIcon, id::kStopAllIcon,   id::kResumeAllIcon,
                       id::kLogsIcon,           id::kOptionsIcon,   id::kHelpIcon,
                       id::kAllowIcon,          id::kDenyIcon,      id::kCheckBoxIcon};
    const int n = static_cast<int>(std::size(ids));
    QImage sheet(40 + n * 56, 300, QImage::Format_RGB32);
    sheet.fill(cv::kSkinBackColour);
    QPainter painter(&sheet);
    for (int i = 0; i < n; ++i) {
        painter.drawPixmap(20 + i * 56, 16, cv::SkinPixmap(ids[i]));
        painter.drawPixmap(20 + i * 56, 56, cv::SkinPixmap(ids[i] + 1));
        painter.drawPixmap(QRect(16 + i * 56, 96, 48, 48), cv::SkinPixmap(ids[i] + 1));
    }
    const int large[] = {id::kIndicatorsClosedIcon, id::kIndicatorsOpenIcon, id::kTrayOffIcon,
                         id::kTrayOnIcon, id::kProgramIcon};
    int x = 20;
    for (int image : large) {
        const QPixmap pixmap = cv::SkinPixmap(image);
        painter.drawPixmap(x, 170, pixmap);
        painter.drawPixmap(QRect(x, 230, pixmap.width() * 2, pixmap.height() * 2), pixmap);
        // Room for the doubled copy plus a gap of 24: with images 24, 24, 32, 32 and 48 wide, x
        // goes 20, 92, 164, 252, 340 and ends at 460.
        x += pixmap.width() * 2 + 24;
    }
    painter.fillRect(QRect(x, 170, 80, 100), Qt::white);
    painter.drawPixmap(x + 8, 180, cv::SkinPixmap(id::kHandCursor));
    return sheet;
}

}  // namespace

// QApplication comes first: widgets and pixmaps need it, and it removes Qt's own options, such as
// -platform, from argc before the count is checked. Returns 2 for a wrong call and 1 for a failed
// write.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cv_skin_demo OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));
    // All four pictures are drawn before the first file is written. If the folder could not be
    // made, that shows up below as a failed save.
    const std::pair<const char*, QImage> shots[] = {
        {"skin.png", MainDemo()},
        {"skin-prompt.png", PromptDemo()},
        {"skin-about.png", AboutDemo()},
        {"skin-images.png", ImageSheet()},
    };
    for (const auto& [name, image] : shots)
        if (!image.save(out.filePath(QString::fromLatin1(name)))) {
            std::fprintf(stderr, "cv_skin_demo: cannot write %s\n", name);
            return 1;
        }
    return 0;
}
