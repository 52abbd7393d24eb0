/*
 * Runs the Program Control window, in which one list shows running processes, application rules,
 * listening ports or connected ports. Menu choices go through OnCommand to a view method, which
 * calls ShowView to set m_view, rebuild the columns and fill the rows. m_view then decides what
 * the loaders, the menus and the timer do. Three of the views are refreshed by one timer; the
 * rules view stops it and is reloaded after each edit. Each way of closing ends in Finish, whose
 * result tells the caller whether changed rules are to be applied.
 */
#include "pcontrol/program_control.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>
#include <optional>

#include "common/object_names.h"
#include "core/driver_interface/filters_file.h"
#include "options/companion_settings.h"
#include "pcontrol/pcontrol_message_box.h"
#include "pcontrol/pcontrol_model.h"
#include "platform/install_dir.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"
#include "skin/skin_list.h"
#include "skin/skin_menu.h"

namespace cv {

namespace {

constexpr int kHandCursorId = 2004;
constexpr int kCaptionHeight = 29;
const QRect kCloseBox{380, 10, 17, 15};

// The values of m_view. They select the loader, the column alignment, the enabled menu items and
// the checked one.
constexpr const char* kProcessesKey = "PROCESSES";
constexpr const char* kControlKey = "CONTROL";
constexpr const char* kListeningKey = "LISTENING";
constexpr const char* kConnectedKey = "CONNECTED";

constexpr const char* kTerminateWarning =
    "Warning: Terminating this process may cause unusual results in this computer. \n Are you "
    "sure you want to terminate the process?";

constexpr const char* kHeaderStyle =
    "QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 rgb(120,16,12), stop:1 rgb(60,6,5)); color: rgb(240,220,0); border: none;"
    " border-right: 1px solid rgb(150,28,22); border-bottom: 1px solid rgb(240,220,0);"
    " padding: 2px 3px; font-weight: bold; }";
constexpr const char* kScrollStyle =
    "QScrollBar { background: rgb(96,13,10); border: none; width: 13px; height: 13px; }"
    "QScrollBar::handle { background: rgb(214,182,64); border-radius: 4px; min-width: 20px;"
    " min-height: 20px; margin: 2px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

// Captions as the views give them, blanks included.
const std::vector<const char*> kProcessColumns = {"PROCESS                         ",
                                                  "    PROCESS ID", "       MEMORY"};
const std::vector<const char*> kControlColumns = {
    "APPLICATION          ", "PATH                                         ", "STATUS"};
const std::vector<const char*> kListeningColumns = {"PROCESS                                 ",
                                                    "   PID", "  PORT", "PROTOCOL"};
const std::vector<const char*> kConnectedColumns = {"PROCESS                ", "PID    ",
                                                    "LOCAL PORT", "REMOTE PORT", "REMOTE ADDRESS"};

// One view as both menus offer it. The context menu and the Program Control button use separate
// command ids for the same view, and OnCommand accepts either. The key is compared with m_view to
// check the current item.
struct ViewItem {
    int context_command;
    int menu_command;
    const char* context_text;
    const char* menu_text;
    const char* key;
};
constexpr ViewItem kViews[] = {
    {CProgramControl::kCmdShowRunningProcesses, CProgramControl::kCmdRunningProcesses,
     "Show Running Processes", "Running Processes", kProcessesKey},
    {CProgramControl::kCmdShowAppControl, CProgramControl::kCmdAppControl,
     "Show Application Control", "Application Control", kControlKey},
    {CProgramControl::kCmdShowListeningPorts, CProgramControl::kCmdListeningPorts,
     "Show Listening Ports", "Listening Ports", kListeningKey},
    {CProgramControl::kCmdShowConnectedPorts, CProgramControl::kCmdConnectedPorts,
     "Show Connected Ports", "Connected Ports", kConnectedKey},
};

QAction* AddMenuItem(QMenu& menu, int command, const char* text, bool enabled, bool checked) {
    QAction* a = menu.addAction(QString::fromLatin1(text));
    a->setData(command);
    a->setEnabled(enabled);
    // Only the checked item is made checkable, so the others do not look like switches that are
    // off.
    a->setCheckable(checked);
    a->setChecked(checked);
    return a;
}

// Empty when the path of the image cannot be read.
std::string OwnExecutableName() {
    auto path = ProcessImagePath(static_cast<int32_t>(::getpid()));
    return path ? ImageBaseName(*path) : std::string();
}

}  // namespace

// Only creates the widgets. The look, the first view and the timer wait for OnInitDialog.
CProgramControl::CProgramControl(QWidget* pParent) : CSkinCompanionDialog(kTemplateId, pParent) {
    Build();
}

CProgramControl::~CProgramControl() {
    StopTimer();
}

void CProgramControl::Build() {
    setWindowTitle(QStringLiteral("Program Control"));
    setFixedSize(DialogRect(0, 0, 274, 233).size());

    model_ = new pcontrol::PControlModel(this);
    list_ = new QTableView(this);
    // Child widgets carry their control id as object name, so they can be found by number.
    list_->setObjectName(QString::number(kListId));
    list_->setGeometry(DialogRect(15, 21, 243, 168));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy Qt leaves the context menu to the parent, so a right click on the list or
    // its viewport reaches the dialog's contextMenuEvent.
    list_->setContextMenuPolicy(Qt::NoContextMenu);
    list_->viewport()->setContextMenuPolicy(Qt::NoContextMenu);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setIconSize(QSize(16, 16));
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolling by item makes the scroll bar's value a row number, which OnTimer saves and
    // restores.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(18);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setStyleSheet(kHeaderStyle);
    list_->horizontalScrollBar()->setStyleSheet(kScrollStyle);
    list_->verticalScrollBar()->setStyleSheet(kScrollStyle);
    list_->setFrameShape(QFrame::NoFrame);

    view_label_ = new CSkinLabel(QStringLiteral("All Running Processes"), this);
    view_label_->setObjectName(QString::number(kViewLabelId));
    view_label_->setGeometry(DialogRect(13, 193, 160, 12));
    view_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this, CSkinButton::kPushButton,
                                  SkinButtonLayout::ProgramControl);
        b->setObjectName(QString::number(id));
        b->setGeometry(where);
        return b;
    };
    apply_now_ = button(kApplyNowId, "Apply Now", DialogRect(29, 213, 62, 14));
    apply_later_ = button(kApplyLaterId, "Apply Later", DialogRect(183, 212, 62, 14));
    // Beside the skin's logo, which takes the caption's left corner.
    file_button_ = button(kFileButtonId, "File", QRect(44, 6, 48, 20));
    control_button_ = button(kProgramControlButtonId, "Program Control", QRect(96, 6, 124, 20));
    connect(apply_now_, &QPushButton::clicked, this, &CProgramControl::OnApplyNow);
    connect(apply_later_, &QPushButton::clicked, this, &CProgramControl::OnApplyLater);
    connect(file_button_, &QPushButton::clicked, this, &CProgramControl::OnMenufile);
    connect(control_button_, &QPushButton::clicked, this, &CProgramControl::OnProgramControl);
}

bool CProgramControl::OnInitDialog() {
    UseWindowLook({.bitmap = skin_id::kPControlBackground,
                   .caption_height = kCaptionHeight,
                   .close_spot = kCloseBox});
    for (CSkinButton* b : {apply_now_, apply_later_, file_button_, control_button_})
        b->UseWindowLook(kHandCursorId);
    for (CSkinButton* b : {file_button_, control_button_})
        b->SetIcons(skin_id::kPControlArrowIcon, 8, 8, 0, 0, 0);
    view_label_->SetTransparent(true);
    view_label_->SetTextColor(kSkinTextColour);

    // Zero opens the listening ports, and any other value the running processes.
    int view = CompanionSettings::CurrentUser().ReadProgramControlView();

    // The font must be set before the first view opens, because AddColumn measures the captions in
    // it.
    QFont font(QStringLiteral("Tahoma"));
    font.setFamilies({QStringLiteral("Tahoma"), SkinFontFamily()});
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    list_->setFont(font);
    UseSkinListLook(*list_);

    if (view != 0)
        OnRunningProcesses();
    else
        OnListeningPorts();
    // The view method has normally started the timer already, and then this returns at once. If
    // that start failed, this is a second try, and a second failure makes the initialisation fail.
    // When the first view could not be filled, finished_ is set and no timer is wanted.
    if (!finished_ && m_view != kControlKey &&
        !StartTimer("Cv_PControl: OninitDialog: unable to set timer"))
        return false;
    return true;
}

// A folder set in install_folder_ takes the place of the current installation folder.
std::string CProgramControl::FiltersPath() const {
    std::string folder = install_folder_.empty() ? CurrentInstallDir() : install_folder_;
    return folder + "/" + kFiltersFileName;
}

// The lock is required here: without it an edit returns kNoLock and the filters file stays as it
// is.
pcontrol::EditOptions CProgramControl::Edits() const {
    return {lock_folder_, true};
}

// Does nothing when the timer runs, so moving between refreshed views keeps the one timer. An id
// of 0 means no timer, which is also what Qt's startTimer returns on failure.
bool CProgramControl::StartTimer(const char* error) {
    if (m_timer != 0)
        return true;
    m_timer = startTimer(kRefreshMs);
    if (m_timer != 0)
        return true;
    LogError(error);
    PostErrorReport(kErrorProgramControlNotStarted);
    return false;
}

// May be called at any time and more than once, since the id goes back to 0. The rules view,
// Finish and the destructor all rely on that.
void CProgramControl::StopTimer() {
    if (m_timer != 0)
        killTimer(m_timer);
    m_timer = 0;
}

// Timers with another id belong to the base class and must be passed on.
void CProgramControl::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer)
        OnTimer();
    else
        CSkinCompanionDialog::timerEvent(event);
}

// Dropping the columns drops the rows too, so no row of the old width is left under the new
// captions.
void CProgramControl::ClearList() {
    model_->ClearColumns();
}

int CProgramControl::AddColumn(const char* caption, int column, int subItem, int mask, int format) {
    (void)subItem;  // -1: the same as the column
    (void)mask;     // format, width, text and sub-item are always set
    (void)format;   // the alignment follows the view
    // Reads m_view, so ShowView must set it before it adds columns. The first column is
    // left-aligned in each view; the others are right-aligned except in the rules view, whose
    // columns all hold words or paths.
    Qt::Alignment align = column == 0 || m_view == kControlKey ? Qt::AlignLeft : Qt::AlignRight;
    // Measured in the list's font.
    return AddListColumn(*list_, *model_, list_->fontMetrics(), caption, column, align);
}

int CProgramControl::AddItem(int row, int subItem, const char* text, const std::string& icon_path) {
    // The lambda creates the row and looks up its icon only when the helper asks for a new row.
    return AddListItem(*model_, row, subItem, text,
                       [&](int at) { return model_->InsertRow(at, icons_.For(icon_path)); });
}

// Switches the list to another view. The order matters: m_view first, since AddColumn and FillView
// read it, then the columns, since SetRows sizes the texts by the column count. The key and the
// column set must name the same view.
void CProgramControl::ShowView(const char* key, const char* label, Columns columns) {
    m_view = key;
    view_label_->SetText(QString::fromLatin1(label));
    ClearList();
    const std::vector<const char*>* captions = &kProcessColumns;
    if (columns == Columns::kControl)
        captions = &kControlColumns;
    else if (columns == Columns::kListening)
        captions = &kListeningColumns;
    else if (columns == Columns::kConnected)
        captions = &kConnectedColumns;
    int i = 0;
    for (const char* c : *captions)
        AddColumn(c, i++);
    if (!FillView()) {
        // The enumerator has reported why; the window closes as OnClose.
        QMetaObject::invokeMethod(
            this, [this] { OnClose(); }, Qt::QueuedConnection);
        finished_ = true;
    }
}

// Loads the rows of the current view and leaves the columns alone, so the timer can call it again.
// Only the port views can return false; a rules list that could not be locked still counts as
// filled.
bool CProgramControl::FillView() {
    if (m_view == kProcessesKey) {
        m_ownName = OwnExecutableName();
        LoadProcesses();
        return true;
    }
    if (m_view == kControlKey) {
        LoadAppControl();
        return true;
    }
    bool ok = m_view == kListeningKey ? m_portsInfo->GetListening() : m_portsInfo->GetConected();
    LoadList();  // a failure empties the list
    return ok;
}

// m_processes and the model's rows are filled together and in the same order, which ProcessAt
// needs to get from a row back to its process.
void CProgramControl::LoadProcesses() {
    m_processes = pcontrol::LoadProcessTable(m_ownName);
    std::vector<std::string> texts;
    std::vector<QIcon> icons;
    texts.reserve(m_processes.size() * 3);
    icons.reserve(m_processes.size());
    for (const pcontrol::ListedProcess& p : m_processes) {
        texts.push_back(p.name);
        texts.push_back(std::to_string(p.pid));
        texts.push_back(std::to_string(p.memory_kb) + " K");
        icons.push_back(icons_.For(p.path));
    }
    model_->SetRows(std::move(texts), std::move(icons));
}

void CProgramControl::LoadAppControl() {
    // Held while the file is read, as ReadAppControl requires. Without the lock the list stays
    // empty, since ShowView has already cleared it.
    auto lock = LockFile::Take(kFiltersLockName, lock_folder_);
    if (!lock)
        return;
    std::vector<std::string> texts;
    std::vector<QIcon> icons;
    for (pcontrol::AppControlRow& row : pcontrol::ReadAppControl(FiltersPath())) {
        // The icon is looked up before the path is moved out of the row.
        icons.push_back(icons_.For(row.path));
        texts.push_back(std::move(row.application));
        texts.push_back(std::move(row.path));
        texts.push_back(std::move(row.status));
    }
    model_->SetRows(std::move(texts), std::move(icons));
}

void CProgramControl::LoadList() {
    // The enumerator returns one flat list, 5 texts a row for connected ports and 4 for listening
    // ports, each row starting with the text its icon is looked up by. The widths must match the
    // caption lists.
    const size_t width = m_view == kConnectedKey ? 5 : 4;
    const std::vector<std::string>& result = m_portsInfo->result();
    // Counts whole rows only: 9 texts at width 4 make 2 rows, and the ninth text is left out.
    const size_t rows = result.size() / width;
    std::vector<QIcon> icons;
    icons.reserve(rows);
    for (size_t i = 0; i < rows; ++i)
        icons.push_back(icons_.For(result[i * width]));
    model_->SetRows(std::vector<std::string>(result.begin(), result.begin() + rows * width),
                    std::move(icons));
}

// Refreshes the rows in place and then puts selection and scroll position back, because SetRows
// resets the model and the view loses both.
void CProgramControl::OnTimer() {
    if (m_view.empty() || m_view == kControlKey)
        return;
    const int top = list_->verticalScrollBar()->value();
    const int left = list_->horizontalScrollBar()->value();
    int selected = SelectedRow();
    // In the processes view the selection stays on its process, wherever
    // the refresh puts its row.
    std::optional<pcontrol::ListedProcess> process;
    // Copied, because FillView replaces m_processes and the pointer would dangle. Outside the
    // processes view this stays empty and the selection is kept by row number alone.
    if (const pcontrol::ListedProcess* p = ProcessAt(selected))
        process = *p;
    FillView();
    if (process) {
        selected = -1;
        for (int row = 0; row < model_->rowCount(); ++row) {
            // Not null here: the loop runs over the model's rows, and LoadProcesses gives each
            // table entry exactly one.
            const pcontrol::ListedProcess* p = ProcessAt(row);
            // The start time is compared too, since a pid can be used again by a new process
            // between two refreshes.
            if (p->pid == process->pid && p->start_time == process->start_time)
                selected = row;
        }
    }
    if (selected >= 0 && selected < model_->rowCount())
        list_->selectRow(selected);
    else if (process)
        list_->clearSelection();
    // Set last, because selecting a row can scroll the list to it.
    list_->verticalScrollBar()->setValue(top);
    list_->horizontalScrollBar()->setValue(left);
}

// The pointer is valid until the next LoadProcesses. m_processes keeps its entries after a change
// of view, so the test of m_view is what stops a row of another view from being taken for a
// process.
const pcontrol::ListedProcess* CProgramControl::ProcessAt(int row) const {
    // Rows are inserted at the top: they stand in reverse order of the table.
    const size_t count = m_processes.size();
    if (m_view != kProcessesKey || row < 0 || static_cast<size_t>(row) >= count)
        return nullptr;
    // With 5 processes, row 0 is entry 4 and row 4 is entry 0.
    return &m_processes[count - 1 - static_cast<size_t>(row)];
}

// -1 when nothing is selected. The list allows one selected row, so the first is the only one.
int CProgramControl::SelectedRow() const {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// An empty line removes the entry. The flag is set only when the file was rewritten, because it
// decides the dialog's result in OnClose.
void CProgramControl::ReplaceRule(const std::string& path, const std::string& line) {
    if (pcontrol::ReplaceRule(FiltersPath(), path, line, Edits()) == pcontrol::EditResult::kChanged)
        m_rulesChanged = 1;
}

// Gives the selected rule another status and returns 1 when the file changed. A buffer must hold
// 260 bytes; it receives the path, or an empty string when the call stops before the path is read.
int CProgramControl::StatusChanged(const char* status, char* buffer) {
    if (buffer)
        buffer[0] = '\0';
    const int row = SelectedRow();
    if (row < 0 || !status)
        return 0;
    std::string current = model_->Text(row, 2).substr(0, 19);
    if (current.empty() || current == status)
        return 0;
    // At most 259 characters, so that the path and its ending null fit the 260-byte buffers of the
    // callers.
    std::string path = model_->Text(row, 1).substr(0, 259);
    if (buffer)
        std::memcpy(buffer, path.c_str(), path.size() + 1);
    if (path.empty())
        return 0;
    auto result = pcontrol::ChangeStatus(FiltersPath(), path, current, status, Edits());
    if (result == pcontrol::EditResult::kChanged)
        m_rulesChanged = 1;
    // Reloads the list whatever the result, so it shows what the file holds now. ChangeStatus has
    // released the filters lock by then, and LoadAppControl takes it again.
    OnAppControl();
    return result == pcontrol::EditResult::kChanged ? 1 : 0;
}

void CProgramControl::OnAllowProcess() {
    char path[260];
    if (m_view == kControlKey)
        StatusChanged("Allow", path);
}

void CProgramControl::OnBlockProcess() {
    char path[260];
    if (m_view == kControlKey)
        StatusChanged("Block", path);
}

void CProgramControl::OnAskProcess() {
    char path[260];
    if (m_view == kControlKey)
        StatusChanged("Ask", path);
}

// Does one of two things by view: in the rules view it removes the program's entry without asking,
// in the processes view it ends the process after a Yes. In the port views ProcessAt returns null
// and nothing happens.
void CProgramControl::OnCloseProcess() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    if (m_view == kControlKey) {
        std::string path = model_->Text(row, 1).substr(0, 259);
        if (path.empty())
            return;
        if (pcontrol::RemoveProgram(FiltersPath(), path, Edits()) == pcontrol::EditResult::kChanged)
            m_rulesChanged = 1;
        OnAppControl();
        return;
    }
    // The process selected now, named in the box: the refresh goes on while
    // the box is open and may put another process in this row.
    const pcontrol::ListedProcess* selected = ProcessAt(row);
    if (!selected)
        return;
    // A copy, since a refresh while the box is open replaces the table that the pointer leads
    // into.
    const pcontrol::ListedProcess process = *selected;
    const std::string text = std::string(kTerminateWarning) + "\n\n" + process.name + " (" +
                             std::to_string(process.pid) + ")";
    if (!pcontrol::AskYesNo(this, text, "Corvane Warning"))
        return;
    // A process that has ended, or whose pid now names another one, is not touched, and then no
    // event is logged.
    if (!pcontrol::TerminateListedProcess(process))
        return;
    LogEvent(process.name + " process is closed.");
    OnRunningProcesses();
}

void CProgramControl::OnRunningProcesses() {
    ShowView(kProcessesKey, "All Running Processes", Columns::kProcesses);
    if (!finished_)
        StartTimer("Cv_PControl: OnRunningProcesses: unable to set timer");
}

void CProgramControl::OnAppControl() {
    // Rules are not refreshed by the timer; this view is loaded again when it is chosen or after
    // an edit.
    StopTimer();
    ShowView(kControlKey, "Application Control", Columns::kControl);
}

void CProgramControl::OnListeningPorts() {
    ShowView(kListeningKey, "All Listening Ports", Columns::kListening);
    if (!finished_)
        StartTimer("Cv_PControl: OnListeningPorts: unable to set timer");
}

void CProgramControl::OnConnectedPorts() {
    ShowView(kConnectedKey, "All Connected Ports", Columns::kConnected);
    if (!finished_)
        StartTimer("Cv_PControl: OnConnectedPorts: unable to set timer");
}

// Takes the commands of both menus and returns false for an id it does not know.
bool CProgramControl::OnCommand(int id) {
    switch (id) {
        case kCmdAskProcess:
            OnAskProcess();
            return true;
        case kCmdAllowProcess:
            OnAllowProcess();
            return true;
        case kCmdBlockProcess:
            OnBlockProcess();
            return true;
        case kCmdCloseProcess:
            OnCloseProcess();
            return true;
        case kCmdShowRunningProcesses:
        case kCmdRunningProcesses:
            OnRunningProcesses();
            return true;
        case kCmdShowAppControl:
        case kCmdAppControl:
            OnAppControl();
            return true;
        case kCmdShowListeningPorts:
        case kCmdListeningPorts:
            OnListeningPorts();
            return true;
        case kCmdShowConnectedPorts:
        case kCmdConnectedPorts:
            OnConnectedPorts();
            return true;
        case kCmdExit:
            OnExit();
            return true;
        default:
            return false;
    }
}

// Items that do not fit the view are disabled rather than left out. Close Process is enabled in
// two views because OnCloseProcess handles both.
std::unique_ptr<QMenu> CProgramControl::BuildContextMenu() {
    auto menu = NewSkinMenu(this);
    const bool control = m_view == kControlKey;
    const bool processes = m_view == kProcessesKey;
    AddMenuItem(*menu, kCmdAskProcess, "Ask Process", control, false);
    AddMenuItem(*menu, kCmdAllowProcess, "Allow Process", control, false);
    AddMenuItem(*menu, kCmdBlockProcess, "Block Process", control, false);
    AddMenuItem(*menu, kCmdCloseProcess, "Close Process", control || processes, false);
    menu->addSeparator();
    for (const ViewItem& v : kViews)
        AddMenuItem(*menu, v.context_command, v.context_text, true, m_view == v.key);
    return menu;
}

// nullptr for a button without a menu. The two callers use the result unchecked, so they must pass
// one of the two ids known here.
std::unique_ptr<QMenu> CProgramControl::BuildMenu(int buttonId) {
    auto menu = NewSkinMenu(this);
    if (buttonId == kFileButtonId) {
        AddMenuItem(*menu, kCmdExit, "Exit", true, false);
    } else if (buttonId == kProgramControlButtonId) {
        for (const ViewItem& v : kViews)
            AddMenuItem(*menu, v.menu_command, v.menu_text, true, m_view == v.key);
    } else {
        return nullptr;
    }
    return menu;
}

void CProgramControl::contextMenuEvent(QContextMenuEvent* event) {
    // Right clicks outside the list open no menu.
    if (!list_->geometry().contains(event->pos()))
        return;
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    // exec returns null when the menu is dismissed, and then no command runs.
    if (QAction* chosen = menu->exec(event->globalPos()))
        OnCommand(chosen->data().toInt());
}

void CProgramControl::OnMenufile() {
    std::unique_ptr<QMenu> menu = BuildMenu(kFileButtonId);
    // Opens the menu at the button's lower left corner, in screen coordinates.
    if (QAction* chosen = menu->exec(file_button_->mapToGlobal(file_button_->rect().bottomLeft())))
        OnCommand(chosen->data().toInt());
}

void CProgramControl::OnProgramControl() {
    std::unique_ptr<QMenu> menu = BuildMenu(kProgramControlButtonId);
    if (QAction* chosen =
            menu->exec(control_button_->mapToGlobal(control_button_->rect().bottomLeft())))
        OnCommand(chosen->data().toInt());
}

// The common end of all closing paths. The timer is stopped before done, so no refresh runs for a
// window that has ended.
void CProgramControl::Finish(int result) {
    StopTimer();
    finished_ = true;
    done(result);
}

void CProgramControl::OnClose() {
    // Accepted only when an edit changed the filters file. Apply Now, Exit and Cancel share this
    // rule.
    Finish(m_rulesChanged ? QDialog::Accepted : QDialog::Rejected);
}
void CProgramControl::OnExit() {
    OnClose();
}
void CProgramControl::OnApplyNow() {
    OnClose();
}
void CProgramControl::OnCancel() {
    OnClose();
}
// Qt calls this for the Escape key. Going through OnCancel stops the timer and still reports
// changed rules as Accepted.
void CProgramControl::reject() {
    OnCancel();
}
// Rejected even when rules were changed: the edits are already in the file, but the caller is not
// told to apply them. The close spot in the caption does the same.
void CProgramControl::OnApplyLater() {
    Finish(QDialog::Rejected);
}
void CProgramControl::OnCloseHotSpot() {
    Finish(QDialog::Rejected);
}

void CProgramControl::closeEvent(QCloseEvent* event) {
    event->accept();
    // A window already hidden has been finished, so a late close event must not call done again.
    if (isVisible())
        OnClose();
}

}  // namespace cv
