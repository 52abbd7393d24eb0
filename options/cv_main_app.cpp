/*
 * Runs the options window from its first show to its close. The constructor makes the title, the
 * page buttons, OK and Cancel; showEvent builds the four pages once, and ActivatePage swaps them,
 * with page_ recording the one on show. The pages gather values from their controls, and OnOk1
 * alone writes them to the settings, logs the events and fills the members the caller reads.
 * Cancel, Esc and the close spot delete the pages first and end with the same result code.
 */
#include "options/cv_main_app.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "options/adapter_list.h"
#include "options/option_settings.h"
#include "platform/install_dir.h"
#include "platform/log_service.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "skin/skin_resources.h"

namespace cv {

namespace {

constexpr int kHandCursor = 15032;
const QRect kCloseSpot(QPoint(496, 9), QPoint(513, 25));
constexpr int kDragStrip = 25;
const QRect kPageFrame(128, 40, 380, 252);

struct PageLook {
    int page;
    int button_id;
    int hover_icon;
    int normal_icon;
    const char* name;  // the button's tool tip
};
// Entry i belongs to page_buttons_[i], an array of four, so a page added here needs room there
// too.
constexpr PageLook kPages[] = {
    {CMainApp::kGeneral, CMainApp::kGeneralButtonId, 15038, 15007, "General"},
    {CMainApp::kSecurity, CMainApp::kSecurityButtonId, 15039, 15010, "Security"},
    {CMainApp::kNetwork, CMainApp::kNetworkButtonId, 15045, 15009, "Network"},
    {CMainApp::kUpdates, CMainApp::kUpdatesButtonId, 15046, 15047, "Updates"},
};

// One setting's store and its event at OK.
void Store(const PageValue& v, const char* section, const char* name, const char* on_event,
           const char* off_event) {
    if (!v.changed())
        return;
    CvOptPropSheet::SetRegInt(section, name, v.current);
    // Values other than 1 count as off: a current of 0 is stored as 0 and logs off_event.
    LogEvent(v.current == 1 ? on_event : off_event);
}

}  // namespace

CMainApp::CMainApp(QWidget* pParent) : QDialog(pParent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QString::number(kTemplateId));
    setWindowTitle(QStringLiteral("Options"));
    const QPixmap background = SkinPixmap(kBackgroundId);
    setFixedSize(background.isNull() ? QSize(522, 335) : background.size());
    // The pages are not built yet, so SetDeviceSource can still replace this until the first show.
    devices_ = [] { return CaptureDeviceNames(); };

    auto* title = new CSkinLabel(QStringLiteral("Options"), this);
    title->setObjectName(QString::number(kTitleId));
    title->setGeometry(230, 4, 120, 20);
    title->SetTransparent(true);
    title->SetTextColor(kSkinTextColour);

    for (size_t i = 0; i < std::size(kPages); ++i) {
        auto* b = new CSkinButton(this);
        b->setObjectName(QString::number(kPages[i].button_id));
        b->setGeometry(20, 48 + static_cast<int>(i) * 62, 92, 56);
        b->setToolTip(QString::fromLatin1(kPages[i].name));
        b->UseWindowLook(kHandCursor);
        // SetPageButtonIcons reads this array, so the button has to be in it first.
        page_buttons_[i] = b;
        SetPageButtonIcons(kPages[i].page, false);
        const int page = kPages[i].page;
        connect(b, &QPushButton::clicked, this, [this, page] { ActivatePage(page); });
    }
    auto* frame = new QFrame(this);
    frame->setObjectName(QString::number(kFrameId));
    frame->setGeometry(kPageFrame);
    frame->hide();

    auto text_button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->setGeometry(where);
        b->UseWindowLook(kHandCursor);
        return b;
    };
    auto* ok = text_button(kOkId, "OK", QRect(348, 300, 76, 26));
    auto* cancel = text_button(kCancelId, "Cancel", QRect(430, 300, 76, 26));
    connect(ok, &QPushButton::clicked, this, &CMainApp::OnOk1);
    connect(cancel, &QPushButton::clicked, this, &CMainApp::OnCancel1);
}

CMainApp::~CMainApp() = default;

void CMainApp::showEvent(QShowEvent* event) {
    // Qt sends a show event at each showing; the flag keeps the pages, and the values in them,
    // from being built twice.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CMainApp::OnInitDialog() {
    general_ = new CGeneralPage(this);
    security_ = new CSecurityPage(this);
    network_ = new CNetwork(this, devices_);
    updates_ = new CCvUpdates(this);
    for (QWidget* p : {static_cast<QWidget*>(general_), static_cast<QWidget*>(security_),
                       static_cast<QWidget*>(network_), static_cast<QWidget*>(updates_)}) {
        p->move(kPageFrame.topLeft());
        p->hide();
    }
    // page_ is still 0, which matches no page, so this activation is not taken for a repeat.
    OnGeneral();
    return true;
}

QWidget* CMainApp::PageWidget(int page) const {
    switch (page) {
        case kGeneral:
            return general_;
        case kSecurity:
            return security_;
        case kNetwork:
            return network_;
        case kUpdates:
            return updates_;
        default:
            return nullptr;
    }
}

void CMainApp::SetPageButtonIcons(int page, bool on_show) {
    for (size_t i = 0; i < std::size(kPages); ++i) {
        if (kPages[i].page != page)
            continue;
        const int hover = kPages[i].hover_icon;
        page_buttons_[i]->SetIcons(hover, 0, 0, on_show ? hover : kPages[i].normal_icon, 0, 0);
        page_buttons_[i]->update();
    }
}

void CMainApp::ActivatePage(int page) {
    QWidget* next = PageWidget(page);
    // PageWidget gives null for an unknown number, and also before the first show and after
    // DestroyPages, so a page button then does nothing.
    if (!next || page == page_)
        return;
    // The old page's button is reset while page_ still names it; page_ changes last.
    if (QWidget* shown = PageWidget(page_)) {
        shown->hide();
        SetPageButtonIcons(page_, false);
    }
    next->show();
    SetPageButtonIcons(page, true);
    page_ = page;
}

void CMainApp::OnOk1() {
    // One pointer stands for all four pages, which are made and deleted together. Without them
    // there are no values to store, only a result to give.
    if (!general_) {
        done(kResult);
        return;
    }
    network_->adapter.current = network_->SelectedAdapter();
    const CGeneralPage& g = *general_;
    // The entry's presence is itself the setting, and the General page checks just whether it
    // exists. So turning it on writes the entry, and turning it off deletes it instead of storing
    // 0.
    if (g.startup.changed()) {
        if (g.startup.current == 1) {
            const std::string folder =
                install_folder_.empty() ? CurrentInstallDir() : install_folder_;
            CvOptPropSheet::SetRegString("", "Corvane", StartupProgramPath(folder));
        } else {
            CvOptPropSheet::DelRegString("", "Corvane", "");
        }
    }
    Store(g.firewall, "Firewall", "firewall", "Firewall is set to run at startup.",
          "Firewall is set to not run at startup.");
    Store(g.intrusion, "Intrusion", "intrusion",
          "Intrusion Prtection System is set to run at startup.",
          "Intrusion Protection System is set to not run at startup.");
    Store(g.popup, "Popup", "popup", "Popup Prevention System is set to run at startup.",
          "Popup Prevention System is set to not run at startup.");
    // Not written to the settings here: the caller gets the new value through topChanged and
    // topValue.
    if (g.top.changed()) {
        topChanged = 1;
        topValue = g.top.current;
        LogEvent(g.top.current == 1
                     ? "Corvane Personal Firewall is set to be on top always."
                     : "Corvane Personal Firewall is removed from to be on top always.");
    }
    const CSecurityPage& s = *security_;
    Store(s.alert, "Intrusion", "alert", "Intrusion detection system alerts are enabled.",
          "Intrusion detection system alerts are disabled.");
    if (s.allow.changed()) {
        CvOptPropSheet::SetRegInt("Firewall", "allow", s.allow.current);
        allowChanged = 1;
        allowValue = s.allow.current;
        LogEvent("Default settings for traffic has been changed");
    }
    if (s.level.changed()) {
        CvOptPropSheet::SetRegInt("Intrusion", "level", s.level.current);
        LogEvent("Intrusion detection system alert level has been changed.");
    }
    const CNetwork& n = *network_;
    Store(n.network, "Network", "network", "Traffic from Network Neighborhood is set be allowed.",
          "Traffic from Network Neighborhood is set be denied.");
    // Written at every OK that finds the pages, changed or not; just the event depends on a
    // change. Row 1 selected stores 1, no selection stores -1.
    CvOptPropSheet::SetRegInt("Network", "adapter", n.adapter.current);
    if (n.adapter.changed())
        LogEvent("Network Interface Card for Corvane Personal Firewall has been changed.");
    Store(updates_->updates, "", "updates", "Live update is set to run at startup.",
          "Live update is removed from running at startup.");
    done(kResult);
}

void CMainApp::DestroyPages() {
    for (QWidget* p : {static_cast<QWidget*>(general_), static_cast<QWidget*>(security_),
                       static_cast<QWidget*>(network_), static_cast<QWidget*>(updates_)})
        delete p;
    // Null pointers make PageWidget and OnOk1 treat the pages as gone, and a second call then
    // deletes nothing.
    general_ = nullptr;
    security_ = nullptr;
    network_ = nullptr;
    updates_ = nullptr;
    page_ = 0;
}

void CMainApp::OnCancel1() {
    DestroyPages();
    done(kResult);
}

// QDialog calls this for Esc; its own version would end with code 0 instead of kResult.
void CMainApp::reject() {
    OnCancel1();
}

void CMainApp::OnPaint() {
    QPainter painter(this);
    painter.drawPixmap(0, 0, SkinPixmap(kBackgroundId));
}

void CMainApp::paintEvent(QPaintEvent*) {
    OnPaint();
}

void CMainApp::resizeEvent(QResizeEvent* event) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12.5, 12.5);
    // The window has no system frame, so the mask cuts its corners to the rounded shape, anew at
    // each size.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    QDialog::resizeEvent(event);
}

void CMainApp::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QDialog::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    // The spot overlaps the drag strip in rows 9 to 24, so it is tested first; otherwise a press
    // on it would start a drag.
    if (kCloseSpot.contains(at)) {
        close_spot_down_ = true;
    } else if (at.y() < kDragStrip) {
        dragging_ = true;
        // Global coordinates are used because the window moves under the pointer. A press at (500,
        // 310) on a window at (400, 300) keeps (100, 10), and a move to (520, 330) then puts the
        // window at (420, 320).
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void CMainApp::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_)
        move(event->globalPosition().toPoint() - drag_offset_);
}

void CMainApp::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    const bool in_spot = kCloseSpot.contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton && in_spot) {
        close_spot_down_ = false;
        DestroyPages();
        done(kResult);
        return;
    }
    close_spot_down_ = false;
}

}  // namespace cv
