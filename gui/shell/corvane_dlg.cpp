/*
 * Builds the main window from a table of controls and turns each input into a numbered command or
 * message. Clicks, tray items and the caption menu go to OnCommand; posted events pass through
 * event() to OnMessage. The feature logic sits in switches_, which calls back through the
 * SwitchView methods at the end to read and change the controls, tray icon and timer. Companion
 * windows run with the profile's kChilds flag raised, and their results decide whether rules are
 * reloaded. Initialise must follow construction, since it routes messages here, creates the tray
 * icon and applies the stored switches. Closing parks the window until ExitPath sets ended_.
 */
#include "gui/shell/corvane_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QUrl>
#include <cstdio>

#include "core/driver_interface/filters_file.h"
#include "core/driver_interface/section_replacement.h"
#include "core/shell/error_reports.h"
#include "core/shell/shell_ids.h"
#include "gui/shell/about_dlg.h"
#include "gui/shell/message_box.h"
#include "gui/shell/window_messages.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "skin/skin_button.h"
#include "skin/skin_font.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"
#include "skin/skin_menu.h"

namespace cv::shell {

namespace {

// QRect made from two points includes both corners, so this spot covers x 525 to 540 and is 16
// pixels wide and 16 high.
constexpr QRect kCloseSpot(QPoint(525, 5), QPoint(540, 20));
constexpr QRect kMinimiseSpot(QPoint(505, 5), QPoint(520, 20));
constexpr int kCaptionHeight = 23;
// Also serves as a marker: MakeControls treats a control whose left edge is exactly here as a
// category control and replaces its table width.
constexpr int kPanelLeft = 192;

enum class Kind { kButton, kCheckBox };
struct ControlSpec {
    int id;
    const char* text;
    Kind kind;
    QRect place;
    int icon;  // normal icon; the hover icon is the next id; 0: none
};

// The buttons and switches of dialog 102 on the panels of bitmap 142; the
// four categories' controls lie on top of each other in the right panel.
const ControlSpec kControls[] = {
    {kIdFirewallCategory, "FireWall", Kind::kButton, {18, 42, 146, 46}, skin_id::kFirewallIcon},
    {kIdIntrusionCategory,
     "Intrusion Protection",
     Kind::kButton,
     {18, 94, 146, 46},
     skin_id::kIntrusionIcon},
    {kIdPopupCategory, "Ad and Pop-up", Kind::kButton, {18, 146, 146, 46}, skin_id::kPopupIcon},
    {kIdProgramCategory,
     "Program Control",
     Kind::kButton,
     {18, 198, 146, 46},
     skin_id::kProgramControlIcon},
    {kIdFirewallSwitch, "Enable Firewall", Kind::kCheckBox, {192, 44, 340, 32}, 0},
    {kIdNeighbourhood, "Network Neighborhood", Kind::kButton, {192, 86, 230, 32}, 0},
    {kIdCustomControl, "Custom Control", Kind::kButton, {192, 124, 230, 32}, 0},
    {kIdIntrusionSwitch,
     "Enable Intrusion Protection System",
     Kind::kCheckBox,
     {192, 44, 340, 32},
     0},
    {kIdCustomAlerts, "Customize Alerts", Kind::kButton, {192, 86, 230, 32}, 0},
    {kIdPopupSwitch, "Enable Pop-up Prevention System", Kind::kCheckBox, {192, 44, 340, 32}, 0},
    {kIdCustomPopups, "Customize Pop-ups", Kind::kButton, {192, 86, 230, 32}, 0},
    {kIdCustomPrograms, "Customize Programs", Kind::kButton, {192, 44, 230, 32}, 0},
    {kIdLocalPorts, "Local Ports", Kind::kButton, {192, 84, 230, 32}, 0},
    {kIdStopAll, "", Kind::kButton, {18, 272, 98, 42}, skin_id::kStopAllIcon},
    {kIdIndicators, "Indicators", Kind::kButton, {122, 272, 98, 42}, 0},
    {kIdLogs, " Logs", Kind::kButton, {226, 272, 98, 42}, skin_id::kLogsIcon},
    {kIdOptions, "Options", Kind::kButton, {330, 272, 98, 42}, skin_id::kOptionsIcon},
    {kIdHelp, "Help", Kind::kButton, {434, 272, 98, 42}, skin_id::kHelpIcon},
};

}  // namespace

// The category is used as an index without a check, so it must be 0 to 3, in the order OnCommand
// gives the category buttons. The lists are built on the first call and live until the program
// ends, so the returned reference stays valid.
const std::vector<int>& CCorvaneDlg::CategoryControls(int category) {
    static const std::vector<int> kCategories[4] = {
        {kIdFirewallSwitch, kIdNeighbourhood, kIdCustomControl},
        {kIdIntrusionSwitch, kIdCustomAlerts},
        {kIdPopupSwitch, kIdCustomPopups},
        {kIdCustomPrograms, kIdLocalPorts},
    };
    return kCategories[category];
}

CCorvaneDlg::CCorvaneDlg(MainWindowServices services)
    : CSkinDialog(kMainDialog),
      services_(std::move(services)),
      tray_([this] { return services_.profile.Read(Setting::kChilds) != 0; }) {
    // The bitmap comes first because the window takes its fixed size from it, and the caption
    // strip below takes its width from the window.
    SetBitmap(skin_id::kMainBackground);
    setFixedSize(BitmapWidth(), BitmapHeight());
    SetCaptionStrip(QRect(0, 0, width(), kCaptionHeight + 1));
    SetCloseHotSpot(kCloseSpot);
    SetMinimizeHotSpot(kMinimiseSpot);
    MakeControls();
    // The cast is made here because SwitchView is a private base, which make_unique could not
    // convert to by itself. MakeControls has already run, so the buttons and label that the view
    // methods reach exist. A companion window function that is not set is passed on as a null
    // pointer.
    switches_ = std::make_unique<FeatureSwitches>(
        static_cast<SwitchView&>(*this), *services_.session,
        services_.windows.intrusion_protection ? services_.windows.intrusion_protection() : nullptr,
        services_.windows.popup_prevention ? services_.windows.popup_prevention() : nullptr);
    connect(&tray_, &CSystemTray::command, this, &CCorvaneDlg::OnCommand);
}

// Takes back the routing that Initialise set up, so that it does not outlast the window.
CCorvaneDlg::~CCorvaneDlg() {
    RouteMainWindowMessages(nullptr);
}

// Each button's object name is its id in decimal, which is how Button() finds it later. Changing
// one side of that naming breaks the lookups in the whole class.
void CCorvaneDlg::MakeControls() {
    for (const ControlSpec& c : kControls) {
        unsigned style =
            c.kind == Kind::kCheckBox ? CSkinButton::kAutoCheckBox : CSkinButton::kPushButton;
        auto* button = new CSkinButton(c.text, this, style);
        button->setObjectName(QString::number(c.id));
        QRect place = c.place;
        // The category's controls sit left-aligned, as wide as their caption.
        if (place.left() == kPanelLeft) {
            // A check box needs extra room for its 18 pixel mark, the margin and a gap of 8. With
            // a margin of 4 and a caption 100 pixels wide, a check box becomes 18 + 4 + 8 + 100 +
            // 24 = 154 wide and a plain button 124.
            int icon = c.kind == Kind::kCheckBox ? 18 + button->Margin() + 8 : 0;
            place.setWidth(QFontMetrics(SkinFont()).horizontalAdvance(c.text) + icon + 24);
        }
        button->setGeometry(place);
        // Tab reaches every button and Space or Return presses it; the
        // one with the focus has white text.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAutoDefault(true);
        button->UseWindowLook(skin_id::kHandCursor);
        button->SetColor(CSkinButton::kTextFocus, Qt::white, false);
        // The first icon slot takes the checked or hover picture, the fourth the unchecked or
        // normal one. A push button with icon 0 gets none here; the Indicators button receives its
        // own after the loop.
        if (c.kind == Kind::kCheckBox)
            button->SetIcons(skin_id::kCheckBoxCheckedIcon, 0, 0, skin_id::kCheckBoxIcon, 0, 0);
        else if (c.icon)
            button->SetIcons(c.icon + 1, 0, 0, c.icon, 0, 0);
        int id = c.id;
        // The id is captured by value because the handler runs long after the loop. Qt emits
        // clicked for a user's click but not for setChecked, so SetChecked alone never runs a
        // command.
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    // Must follow the loop, since it looks the Indicators button up by its id.
    SetIndicatorIcon(kIconIndicatorsClosed);
    status_ = new CSkinLabel("FireWall is Deactivated", this);
    status_->setObjectName(QString::number(kIdStatusText));
    status_->setGeometry(194, 180, 334, 66);
    status_->SetTransparent(true);
    status_->SetTextColor(kSkinTextColour);

    caption_menu_ = new QMenu(this);
    UseSkinMenuPalette(*caption_menu_);
    always_on_top_ = caption_menu_->addAction("Always on top");
    always_on_top_->setObjectName(QString::number(kCmdAlwaysOnTop));
    always_on_top_->setCheckable(true);
    always_on_top_->setChecked(true);
    // Qt emits triggered when the item is chosen, not on setChecked, so SetTopmost can correct the
    // check mark without starting the command again.
    connect(always_on_top_, &QAction::triggered, this, [this] { OnCommand(kCmdAlwaysOnTop); });
}

// Gives null for an id that has no button. The callers in this class use the result unchecked, so
// they may pass only ids listed in kControls; those are all CSkinButton objects, which the static
// casts elsewhere depend on.
QAbstractButton* CCorvaneDlg::Button(int id) const {
    return findChild<QAbstractButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CCorvaneDlg::Initialise() {
    RouteMainWindowMessages(this);
    // cvctl's edits of filters.dat ask the running window to reload.
    if (!services_.session_dir.empty())
        reloads_ = ReloadRequests::Listen(services_.session_dir);
    // Stays empty when there is no session folder, and then no notifier is made. The notifier only
    // says that the descriptor is readable; Take() decides whether a reload is due.
    if (reloads_) {
        reload_notifier_ = std::make_unique<QSocketNotifier>(reloads_->fd(), QSocketNotifier::Read);
        connect(reload_notifier_.get(), &QSocketNotifier::activated, this, [this] {
            if (reloads_->Take())
                switches_->ReloadRule();
        });
    }
    SetRoundedRegion(25, 25);
    setWindowIcon(QIcon(SkinPixmap(kProgramIcon)));

    // The result decides the start state. The tray's default item follows one rule throughout:
    // kCmdShow while the window is parked or minimised, kCmdRunInTray while it is in view.
    bool in_tray = tray_.Create(this, kWindowTitle, kIconFirewallOff);
    if (in_tray) {
        CSystemTray::ParkWindow(this);
        tray_.SetDefaultItem(kCmdShow);
    } else {
        // Without a notification area a parked window could never be reached.
        std::string text =
            "corvane: no notification area: the window is shown instead of "
            "parked in the tray";
        if (services_.tell)
            services_.tell(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        CSystemTray::RestoreWindow(this);
        tray_.SetDefaultItem(kCmdRunInTray);
    }
    // Without a factory panels_ stays null, which is why each use of it is guarded by a test.
    if (services_.windows.indicators)
        panels_ = services_.windows.indicators(this);
    setWindowTitle(kWindowTitle);

    // Each switch is set from the profile and then run by hand, because setChecked emits no
    // clicked signal. Mark first, action second is also the order a real click gives.
    SetChecked(kIdFirewallSwitch, services_.profile.Read(Setting::kFirewall) != 0);
    switches_->FirewallSwitch();
    // The table leaves this button's caption empty; this call supplies both the caption and the
    // matching icon.
    SetStopAllText(kStopAllText);
    SetChecked(kIdIntrusionSwitch, services_.profile.Read(Setting::kIntrusion) != 0);
    switches_->IntrusionSwitch();
    SetChecked(kIdPopupSwitch, services_.profile.Read(Setting::kPopup) != 0);
    switches_->PopupSwitch();

    SelectCategory(0);
    // Clears a flag that an earlier run may have left at 1 by ending while a companion window was
    // open. The function given to tray_ in the constructor reports this flag.
    services_.profile.Write(Setting::kChilds, 0);
    // A window that starts in the tray gets its stored topmost state from ShowWindow. Here it is
    // already on screen, so the state is applied now, without storing the value just read.
    if (!in_tray)
        SetTopmost(false, services_.profile.Read(Setting::kTop) != 0);
}

// Going from 2 to 3 hides list 2 and shows list 3. Choosing the current category again hides and
// then shows the same list, so hiding has to come first.
void CCorvaneDlg::SelectCategory(int category) {
    // From category 0 (the start) every category's controls are hidden.
    for (int c = 0; c < 4; ++c) {
        if (c == category_ || category_ == 0) {
            for (int id : CategoryControls(c))
                Button(id)->hide();
        }
    }
    for (int id : CategoryControls(category))
        Button(id)->show();
    SetStatusText(switches_->CategoryText(category));
    // Set last, because the hiding loop above needs the category being left.
    category_ = category;
}

// Ids of buttons, tray items and caption menu items share this one switch, so their values must
// not collide. An id that matches nothing is ignored.
void CCorvaneDlg::OnCommand(int id) {
    switch (id) {
        case kIdFirewallCategory:
            return SelectCategory(0);
        case kIdIntrusionCategory:
            return SelectCategory(1);
        case kIdPopupCategory:
            return SelectCategory(2);
        case kIdProgramCategory:
            return SelectCategory(3);
        case kIdFirewallSwitch:
            return switches_->FirewallSwitch();
        case kIdIntrusionSwitch:
            return switches_->IntrusionSwitch();
        case kIdPopupSwitch:
            return switches_->PopupSwitch();
        case kIdStopAll:
            return switches_->StopAllButton();
        case kIdIndicators:
            return Indicators();
        case kIdLogs:
            return LogViewer();
        case kIdOptions:
        case kCmdOptions:
            return Options();
        case kIdHelp:
        case kCmdHelpFinder:
            return OpenHelp();
        case kIdNeighbourhood:
            return Neighbourhood();
        case kIdCustomControl:
            return CustomRules();
        case kIdCustomAlerts:
            return AlertSettings();
        case kIdCustomPopups:
            return PopupList();
        case kIdCustomPrograms:
            return ProgramControl(true);
        case kIdLocalPorts:
            return ProgramControl(false);
        case kCmdExit:
            return ExitPath();
        case kCmdShow:
            return ShowWindow();
        case kCmdRunInTray:
            return HideIntoTray();
        case kCmdAbout:
            return About();
        default:
            // The caption menu's "Always on top": any command whose value
            // with the low four bits cleared is 272.
            if ((id & ~0xF) == kCmdAlwaysOnTop) {
                // Toggles and stores: a stored 1 gives lparam 0 and turns topmost off, a stored 0
                // turns it on. Commands 272 to 287 all come here; 275, for example, masks to 272.
                OnMessage(kWmSetTopmost, 1, services_.profile.Read(Setting::kTop) == 0);
            }
            return;
    }
}

// The meaning of the two parameters depends on the message: for kWmSetTopmost wparam says whether
// to store the value and lparam is the value, while the other messages use lparam alone. Unknown
// messages are dropped.
void CCorvaneDlg::OnMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
    switch (msg) {
        case kWmErrorReport:
            return ErrorReport(lparam);
        case kWmSetTopmost:
            return SetTopmost(wparam != 0, lparam != 0);
        case kWmIndicatorDone:
            return IndicatorDone(static_cast<uintptr_t>(lparam));
        case kWmIpsFinished:
            return switches_->IpsFinished(static_cast<int>(lparam));
        default:
            return;
    }
}

// A code without a known report is ignored, with no message and no reaction.
void CCorvaneDlg::ErrorReport(intptr_t code) {
    const cv::ErrorReport* report = FindErrorReport(code);
    if (!report)
        return;
    ShowMessage(report->text);
    switch (report->reaction) {
        case ErrorReaction::kMessage:
            break;
        case ErrorReaction::kMessageThenExit:
            ExitPath();
            break;
        case ErrorReaction::kMessageThenPopupOff:
            // The box is cleared before the switch runs, as if the user had clicked it off.
            SetChecked(kIdPopupSwitch, false);
            switches_->PopupSwitch();
            break;
    }
}

void CCorvaneDlg::ExitPath() {
    // Once: a signal or a report handled while the session closes finds
    // the path taken.
    if (exiting_)
        return;
    // Set before any other step, so that a second call arriving during the steps below returns at
    // once. ended_ is separate and comes later: until then a close request still parks the window.
    exiting_ = true;
    BroadcastDestroyNotify();
    switches_->SwitchAllOff();
    // From here closeEvent accepts. It is set before the signal, so a receiver of ended() already
    // finds ended_already() true.
    ended_ = true;
    tray_.Remove();
    hide();
    emit ended();
}

void CCorvaneDlg::ShowWindow() {
    CSystemTray::RestoreWindow(this);
    tray_.SetDefaultItem(kCmdRunInTray);
    // indicators_open_ survives parking, so panels that were open before come back and closed ones
    // stay hidden.
    if (panels_)
        panels_->ShowPanels(indicators_open_);
    // Posted rather than called, since SetTopmost may hide and show the window again; this way it
    // happens once control is back in the event loop. The 0 means the value is not stored again.
    QCoreApplication::postEvent(
        this, new WindowMessageEvent(kWmSetTopmost, 0, services_.profile.Read(Setting::kTop)));
}

void CCorvaneDlg::HideIntoTray() {
    // Only hides the panels. indicators_open_ keeps its value so that ShowWindow can bring them
    // back.
    if (indicators_open_ && panels_)
        panels_->ShowPanels(false);
    CSystemTray::ParkWindow(this);
    tray_.SetDefaultItem(kCmdShow);
}

void CCorvaneDlg::SetTopmost(bool store, bool on) {
    if (store)
        services_.profile.Write(Setting::kTop, on ? 1 : 0);
    // Done even when the window flag already matches, because choosing the checkable menu item has
    // flipped its mark by itself.
    always_on_top_->setChecked(on);
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    // Has to be read before the flag changes, as the change hides the window and the answer would
    // then be false.
    bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag hides the window; it stays where it was.
    if (shown)
        show();
}

void CCorvaneDlg::Indicators() {
    if (!panels_)
        return;
    // The adapter is tested on each click until a test returns 0; after that the result is kept.
    // Any other code is posted and comes back through ErrorReport.
    if (!adapter_usable_) {
        int code = panels_->CheckAdapter();
        adapter_usable_ = code == 0;
        if (!adapter_usable_) {
            LogError("Interface Card is not available.");
            PostErrorReport(code);
        }
    }
    // Starts only the first half of opening or closing. The flag is not changed here;
    // IndicatorDone finishes the work and flips it when kWmIndicatorDone arrives.
    if (indicators_open_) {
        panels_->CloseTrafficAndCpu();
        SetIndicatorIcon(kIconIndicatorsClosed);
        LogEvent("Indicators are closed.");
    } else if (adapter_usable_) {
        panels_->OpenMemoryPanel();
        SetIndicatorIcon(kIconIndicatorsOpen);
        LogEvent("Indicators are opened.");
    }
}

// Second half of the exchange. Opening runs OpenMemoryPanel, this message, OpenTrafficAndCpu, then
// the flag becomes true; closing runs CloseTrafficAndCpu, this message, CloseMemoryPanel, then it
// becomes false.
void CCorvaneDlg::IndicatorDone(uintptr_t panel) {
    if (!panels_)
        return;
    if (!indicators_open_)
        panels_->OpenTrafficAndCpu(panel);
    else
        panels_->CloseMemoryPanel();
    indicators_open_ = !indicators_open_;
}

void CCorvaneDlg::OpenHelp() {
    std::string path = services_.install_folder + "/Corvane.html";
    bool opened =
        services_.open_help
            ? services_.open_help(path)
            : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    // Without a browser or a launcher nothing would show at all.
    if (!opened)
        ShowMessage("The help page " + path +
                    " cannot be opened: no web browser or desktop launcher is set up to open it.");
}

void CCorvaneDlg::About() {
    CAboutDlg about;
    about.exec();
}

// The template can be defined here because its callers are all in this file. An empty function
// returns before the flag is written, so the profile is left alone.
template <typename Result>
std::optional<Result> CCorvaneDlg::RunChild(const std::function<Result()>& run) {
    if (!run)
        return std::nullopt;  // not built into this program: nothing at all
    // The flag is a plain 0 or 1, not a count, and stays 1 for as long as run() blocks.
    services_.profile.Write(Setting::kChilds, 1);
    Result result = run();
    services_.profile.Write(Setting::kChilds, 0);
    return result;
}

// Does not use RunChild, because here the return value decides whether the flag is cleared: 0
// clears it, anything else leaves it as the viewer left it.
void CCorvaneDlg::LogViewer() {
    if (!services_.windows.log_viewer)
        return;
    services_.profile.Write(Setting::kChilds, 1);
    // A viewer that ends through its own exit has cleared the flag itself.
    if (services_.windows.log_viewer() == 0)
        services_.profile.Write(Setting::kChilds, 0);
}

void CCorvaneDlg::Options() {
    if (auto result = RunChild(services_.windows.options))
        OptionsResult(*result);
}

void CCorvaneDlg::OptionsResult(const shell::OptionsResult& result) {
    // Any other result means that nothing is applied, even if the changed fields are set.
    if (result.result != kOptionsResult)
        return;
    if (result.default_changed)
        SwapDefaultAnswer(services_.install_folder + "/" + kFiltersFileName, result.default_allow);
    if (result.top_changed) {
        // Unlike the post in ShowWindow, wparam is 1, so SetTopmost also writes the new value to
        // the profile.
        QCoreApplication::postEvent(
            this, new WindowMessageEvent(kWmSetTopmost, 1, result.top_value != 0));
    }
}

void CCorvaneDlg::ProgramControl(bool programs_page) {
    if (!services_.windows.program_control)
        return;
    // The window function takes no arguments, so the page to open is handed over through the
    // profile and must be written before the window runs.
    services_.profile.Write(Setting::kProgramControl, programs_page ? 1 : 0);
    auto result = RunChild(services_.windows.program_control);
    // The result can be read without a test because the empty function was ruled out above. Rules
    // are reloaded only after OK with a real change.
    if (result->result == kDialogOk && result->changed)
        switches_->ReloadRule();
}

void CCorvaneDlg::PopupList() {
    auto result = RunChild(services_.windows.popup_list);
    if (!result)
        return;
    // OK is passed on whether or not anything changed; a cancel is logged only if there were edits
    // to lose.
    if (result->result == kDialogOk)
        switches_->PopupListChanged();
    else if (result->changed)
        LogEvent("Popup Prevention System popup title settings are cancelled.");
}

void CCorvaneDlg::CustomRules() {
    auto result = RunChild(services_.windows.custom_rules);
    if (!result)
        return;
    if (result->result == kDialogOk)
        switches_->ReloadRule();
    else if (result->changed)
        LogEvent("Firewall filter rule settings are cancelled.");
}

void CCorvaneDlg::Neighbourhood() {
    // An empty optional never equals a value, so a window that is not built in counts as not
    // confirmed.
    if (RunChild(services_.windows.network_neighbourhood) == kDialogOk) {
        LogEvent("Network Neighborhood settings are changed.");
        switches_->ReloadRule();
    }
}

void CCorvaneDlg::AlertSettings() {
    if (RunChild(services_.windows.alert_settings) == kDialogOk)
        switches_->AlertSettingsChanged();
}

// The type test makes the cast valid. Returning true ends the event here, so the base class does
// not see it.
bool CCorvaneDlg::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::Kind()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        OnMessage(m->msg, m->wparam, m->lparam);
        return true;
    }
    if (e->type() == RegisteredMessageEvent::Kind())
        return true;  // CV_DESTROY_NOTIFY is for the other windows
    return CSkinDialog::event(e);
}

void CCorvaneDlg::closeEvent(QCloseEvent* e) {
    if (ended_) {
        e->accept();
        return;
    }
    // The close box, Alt+F4 and the window manager's close park the window.
    e->ignore();
    HideIntoTray();
}

// The usual reject of a dialog would hide the window without parking it, leaving the tray's
// default item wrong.
void CCorvaneDlg::reject() {}

void CCorvaneDlg::OnCloseHotSpot() {
    HideIntoTray();
}

// Rows 0 to 23 open the menu, the same 24 rows as the caption strip set in the constructor.
void CCorvaneDlg::contextMenuEvent(QContextMenuEvent* e) {
    if (e->pos().y() > kCaptionHeight)
        return;
    caption_menu_->popup(e->globalPos());
}

void CCorvaneDlg::timerEvent(QTimerEvent* e) {
    // Qt timer ids are never 0, so nothing matches while timer_ is 0.
    if (e->timerId() == timer_)
        switches_->Tick();
}

void CCorvaneDlg::changeEvent(QEvent* e) {
    // Keeps the panels hidden when the window becomes active while the indicators are closed.
    // panels_ is null until Initialise, and change events can arrive before that.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !indicators_open_ && panels_)
        panels_->ShowPanels(false);
    // A minimised window is out of sight as a parked one: a double click
    // on the tray icon shows it.
    if (e->type() == QEvent::WindowStateChange && isVisible())
        tray_.SetDefaultItem(isMinimized() ? kCmdShow : kCmdRunInTray);
    CSkinDialog::changeEvent(e);
}

// The same picture fills both slots, so this button does not change under the mouse.
void CCorvaneDlg::SetIndicatorIcon(int icon) {
    static_cast<CSkinButton*>(Button(kIdIndicators))->SetIcons(icon, 0, 0, icon, 0, 0);
}

// SwitchView

void CCorvaneDlg::SetStatusText(const std::string& text) {
    status_->setText(QString::fromStdString(text));
}

bool CCorvaneDlg::IsChecked(int control_id) const {
    return Button(control_id)->isChecked();
}

void CCorvaneDlg::SetChecked(int control_id, bool checked) {
    Button(control_id)->setChecked(checked);
}

std::string CCorvaneDlg::StopAllText() const {
    return Button(kIdStopAll)->text().toStdString();
}

void CCorvaneDlg::SetStopAllText(const std::string& text) {
    auto* button = static_cast<CSkinButton*>(Button(kIdStopAll));
    button->setText(QString::fromStdString(text));
    // The caption decides the picture: any text other than kStopAllText gets the resume icon. The
    // next id is again the hover picture.
    int icon = text == kStopAllText ? skin_id::kStopAllIcon : skin_id::kResumeAllIcon;
    button->SetIcons(icon + 1, 0, 0, icon, 0, 0);
}

void CCorvaneDlg::SetTrayIcon(int icon_id) {
    tray_.SetIcon(icon_id);
}

void CCorvaneDlg::SetTrayTip(const std::string& text) {
    tray_.SetTooltip(QString::fromStdString(text));
}

// A second call while the timer runs does nothing, so the current interval is not restarted.
void CCorvaneDlg::StartTimer() {
    if (!timer_)
        timer_ = startTimer(kTimerIntervalMs);
}

void CCorvaneDlg::KillTimer() {
    if (timer_)
        killTimer(timer_);
    // Zero means not running; without this reset StartTimer would never start the timer again.
    timer_ = 0;
}

void CCorvaneDlg::ShowMessage(const std::string& text) {
    ShowMessageBox(this, text);
}

void CCorvaneDlg::ShowTrayNotice(const std::string& text) {
    tray_.ShowNotice(QString::fromStdString(text));
}

void CCorvaneDlg::BroadcastDestroyNotify() {
    BroadcastRegisteredMessage(kDestroyNotifyMessage);
}

// The title is set in Initialise.
std::string CCorvaneDlg::Title() const {
    return windowTitle().toStdString();
}

}  // namespace cv::shell
