/*
 * Builds the log viewer's dialog and fills its table from a background thread. StartLoad runs a
 * LogLoader on that thread with a Loader as its sink; the sink queues reports to the window's
 * thread, where LoadStarted, FileOpened, RowsRead, FileClosed and LoadEnded change the widgets.
 * Rows and the read count cross through the pending members under pending_mutex_, and the atomic
 * stop_ carries the request to end the other way. Reports are stamped with the generation of their
 * load, so those left in the queue by a stopped load are ignored. SwitchKind stops the load,
 * clears the table and asks for a repaint, and that paint starts the next load.
 */
#include "logs/cv_log.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <memory>

#include "logs/log_loader.h"
#include "logs/log_pruning.h"
#include "logs/log_table_model.h"
#include "options/companion_settings.h"
#include "platform/install_dir.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"
#include "skin/skin_list.h"
#include "skin/skin_menu.h"

namespace cv {

namespace {

// The header's cell padding and its separator.
constexpr int kCaptionPadding = 12;

constexpr int kHandCursorId = 1006;
constexpr int kCaptionHeight = 33;

// The header and the scroll bars in the skin's colours. The cells take
// theirs from the palette: a style sheet on the view itself would make every
// cell's paint slow.
constexpr const char* kHeaderStyle =
    "QHeaderView { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 rgb(108,14,11), stop:1 rgb(54,4,4)); border: none;"
    " border-bottom: 1px solid rgb(240,220,0); }"
    "QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 rgb(108,14,11), stop:1 rgb(54,4,4)); color: rgb(240,220,0); border: none;"
    " border-right: 1px solid rgb(150,28,22); border-bottom: 1px solid rgb(240,220,0);"
    " padding: 2px 4px; font-weight: bold; }";
// The line buttons get no size, so the bars show a handle without arrows.
constexpr const char* kScrollStyle =
    "QScrollBar { background: rgb(96,13,10); border: none; width: 14px; height: 14px; }"
    "QScrollBar::handle { background: rgb(214,182,64); border-radius: 4px; min-width: 24px;"
    " min-height: 24px; margin: 2px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

constexpr const char* kProgressStyle =
    "QProgressBar { background: rgb(60,6,5); border: 1px solid rgb(214,182,64);"
    " border-radius: 4px; }"
    "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 rgb(255,244,110), stop:1 rgb(214,182,64)); border-radius: 3px; }";

// One entry of the Log Period menu: the command OnCommand receives, the caption, and the days
// BuildMenu compares with period_ to place the check mark.
struct PeriodItem {
    int command;
    const char* text;
    int days;
};
// A new period needs an entry here and a case in OnCommand; without the case the menu shows it but
// choosing it does nothing.
constexpr PeriodItem kPeriods[] = {{CCv_Log::kCmd1Day, "1 day", 1},
                                   {CCv_Log::kCmd2Days, "2 days", 2},
                                   {CCv_Log::kCmd3Days, "3 days", 3},
                                   {CCv_Log::kCmd5Days, "5 days", 5},
                                   {CCv_Log::kCmd10Days, "10 days", 10}};

struct KindItem {
    int command;
    logs::LogKind kind;
};
// The order here is the order of the Logs menu. The captions come from logs::TitleOf, which also
// names the window and the title label.
constexpr KindItem kKinds[] = {{CCv_Log::kCmdEventLog, logs::LogKind::kEvent},
                               {CCv_Log::kCmdTrafficLog, logs::LogKind::kTraffic},
                               {CCv_Log::kCmdSecurityLog, logs::LogKind::kSecurity}};

}  // namespace

// The loader's reports, posted to the window's thread. The loader never
// waits for the window, so the window can always wait for the loader.
class CCv_Log::Loader : public logs::LoadSink {
  public:
    // The generation is fixed when the load starts and copied into each report; reading
    // window_->generation_ from the loader's thread would race with the window changing it.
    Loader(CCv_Log* window, uint64_t generation) : window_(window), generation_(generation) {}

    void Started(uint64_t total) override {
        Post([total](CCv_Log* w, uint64_t g) { w->LoadStarted(g, total); });
    }
    void FileOpened() override {
        Post([](CCv_Log* w, uint64_t g) { w->FileOpened(g); });
    }
    // Rows wait in the window's pending store; one report is outstanding at
    // a time, so however far the window is behind it takes them in one go.
    void Rows(logs::LogRows rows, uint64_t read) override {
        // Decided under the lock but acted on after it, so the mutex is not held while the event
        // is queued.
        bool post;
        {
            std::lock_guard lock(window_->pending_mutex_);
            if (window_->pending_rows_.empty()) {
                window_->pending_rows_ = std::move(rows);
            } else {
                window_->pending_rows_.TakeRows(std::move(rows));
            }
            // A running total, not an increment, so overwriting is right: after batches ending at
            // 400 and 900 lines, one RowsRead takes both batches and shows 900.
            window_->pending_read_ = read;
            // RowsRead clears the flag under the same lock as it takes the rows. A batch therefore
            // either joins rows still to be taken or finds the flag false and posts a new report;
            // none is left behind.
            post = !window_->pending_posted_;
            window_->pending_posted_ = true;
        }
        if (post)
            Post([](CCv_Log* w, uint64_t g) { w->RowsRead(g); });
    }
    void FileClosed() override {
        Post([](CCv_Log* w, uint64_t g) { w->FileClosed(g); });
    }
    // Not part of the sink interface: the thread calls it after Run has returned, which makes it
    // the last report of a load. LoadEnded relies on that order when it joins the thread.
    void Ended(bool completed) {
        Post([completed](CCv_Log* w, uint64_t g) { w->LoadEnded(g, completed); });
    }

  private:
    // Runs fn(window, generation) later on the window's thread. Queued calls keep their order, so
    // FileOpened finds the total LoadStarted stored. Using the window as context also makes Qt
    // drop the calls still queued when it is destroyed.
    template <typename Fn>
    void Post(Fn fn) {
        // Copied to locals so that the queued call holds the values and not this object, which
        // lives on the loader thread's stack and may be gone when the call runs.
        CCv_Log* w = window_;
        uint64_t g = generation_;
        QMetaObject::invokeMethod(
            w, [w, g, fn] { fn(w, g); }, Qt::QueuedConnection);
    }

    CCv_Log* window_;
    uint64_t generation_;
};

CCv_Log::CCv_Log(QWidget* pParent) : CSkinCompanionDialog(kTemplateId, pParent) {
    Build();
}

CCv_Log::CCv_Log(const std::string& logKind) : CSkinCompanionDialog(kTemplateId, nullptr) {
    // An unknown key falls back to the Security Log. The kind must be set before Build, which
    // takes the window title from it.
    kind_ = logs::KindOfKey(logKind).value_or(logs::LogKind::kSecurity);
    Build();
}

CCv_Log::~CCv_Log() {
    // The thread uses this window and its stop_ flag, so it has to be joined before the members
    // go; destroying a joinable std::thread would also terminate the program.
    StopLoad();
}

void CCv_Log::Build() {
    setWindowTitle(logs::TitleOf(kind_));
    const QRect client = DialogRect(0, 0, 498, 282);
    setFixedSize(client.size());

    model_ = new logs::LogTableModel(this);
    list_ = new QTableView(this);
    // Each control carries its numeric id as object name, so it can be found by that id with
    // findChild.
    list_->setObjectName(QString::number(kListId));
    list_->setGeometry(DialogRect(7, 23, 484, 220));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalHeader()->hide();
    // One fixed row height spares the view from measuring the content of rows, however many a load
    // brings.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(17);
    // Dragging a header changes only the visual order; the logical column numbers used by
    // SetHeader and AddItem stay as they are.
    list_->horizontalHeader()->setSectionsMovable(true);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setStyleSheet(kHeaderStyle);
    list_->horizontalScrollBar()->setStyleSheet(kScrollStyle);
    list_->verticalScrollBar()->setStyleSheet(kScrollStyle);
    list_->setFrameShape(QFrame::NoFrame);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QString::number(kProgressId));
    progress_->setGeometry(DialogRect(7, 261, 484, 12));
    progress_->setTextVisible(false);
    // No line count is known yet; FileOpened sets the real range.
    progress_->setRange(0, 0);
    progress_->setValue(0);
    progress_->setStyleSheet(kProgressStyle);

    auto label = [this](int id, const char* text, const QRect& where, Qt::Alignment align) {
        auto* l = new CSkinLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::number(id));
        l->setGeometry(where);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    // The texts of the title and the percentage are placeholders that StartLoad replaces.
    title_ = label(kTitleId, "Security Log", DialogRect(9, 246, 200, 12), Qt::AlignLeft);
    percent_ = label(kPercentId, "0 %", DialogRect(380, 246, 44, 12), Qt::AlignRight);
    completed_ = label(kCompletedId, "Completed", DialogRect(428, 246, 62, 12), Qt::AlignLeft);

    auto button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this, CSkinButton::kPushButton,
                                  SkinButtonLayout::LogViewer);
        b->setObjectName(QString::number(id));
        b->setGeometry(where);
        return b;
    };
    file_button_ = button(kFileButtonId, "File", QRect(44, 7, 62, 20));
    logs_button_ = button(kLogsButtonId, "Logs", QRect(112, 7, 62, 20));
    period_button_ = button(kPeriodButtonId, "Log Period", QRect(180, 7, 98, 20));
    connect(file_button_, &QPushButton::clicked, this, &CCv_Log::OnNewFile);
    connect(logs_button_, &QPushButton::clicked, this, &CCv_Log::OnNewLogs);
    connect(period_button_, &QPushButton::clicked, this, &CCv_Log::OnNewShowLogs);
}

bool CCv_Log::OnInitDialog() {
    // A stored 0, or no stored value, keeps the default period of 5 days.
    if (uint32_t days = RetrieveKeyValue())
        period_ = static_cast<int>(days);

    UseWindowLook({.bitmap = skin_id::kLogBackground,
                   .caption_height = kCaptionHeight,
                   .close_spot = QRect(width() - 25, 10, 15, 15)});
    for (CSkinButton* b : {file_button_, logs_button_, period_button_}) {
        b->UseWindowLook(kHandCursorId);
        b->SetIcons(skin_id::kLogArrowIcon, 8, 8, 0, 0, 0);
    }
    for (CSkinLabel* l : {percent_, completed_, title_}) {
        l->SetTransparent(true);
        l->SetTextColor(kSkinTextColour);
    }

    QFont font(SkinFontFamily());
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    list_->setFont(font);
    UseSkinListLook(*list_);
    // Nothing is loaded here: the first paint starts the loader.
    return true;
}

void CCv_Log::paintEvent(QPaintEvent* event) {
    CSkinCompanionDialog::paintEvent(event);
    OnPaint();
}

void CCv_Log::OnPaint() {
    // Paints come often, but only the first one after construction or after SwitchKind finds the
    // flag at 0.
    if (!m_loadStarted)
        StartLoad();
}

std::string CCv_Log::install_folder() const {
    return install_folder_.empty() ? CurrentInstallDir() : install_folder_;
}

// Runs on the window's thread and expects no joinable loader_: assigning to a joinable std::thread
// terminates the program. m_loadStarted keeps this true, as it goes back to 0 only in SwitchKind,
// after StopLoad.
void CCv_Log::StartLoad() {
    m_loadStarted = 1;
    ++generation_;
    // Reset before the thread exists; left true from an earlier StopLoad it would end the new load
    // at once.
    stop_ = false;
    // today_() is asked once and its date kept in the options, so the cutoff held by the window
    // and the one the thread works with start from the same day even when midnight passes in
    // between.
    logs::LoadOptions options{install_folder(), lock_folder_, kind_, period_, today_()};
    // This loader serves only to work out the cutoff for CompareDate; the thread builds its own
    // from a copy of the same options.
    logs::LogLoader loader(options);
    cutoff_ = loader.Cutoff();
    SetHeader();
    title_->SetText(logs::TitleOf(kind_));
    percent_->SetText(QStringLiteral("0 %"));
    ShowProgress(false);
    const uint64_t generation = generation_;
    // The options are captured by value because the thread outlives this call. stop_ is reached
    // through this, which is why StopLoad must join before the window goes away.
    loader_ = std::thread([this, options, generation] {
        Loader sink(this, generation);
        sink.Ended(logs::LogLoader(options).Run(sink, stop_));
    });
}

void CCv_Log::StopLoad() {
    // No thread, or one LoadEnded has already joined: its reports have all been handled, so
    // nothing is pending either.
    if (!loader_.joinable())
        return;
    // The loader looks at the flag at every line and while it waits for a
    // lock; it removes its copies before it ends.
    stop_ = true;
    loader_.join();
    // Raised only after the join, when the stopped load can post no more, so everything it left in
    // the queue carries an older number. A first load has generation 1; stopping it makes 2 and
    // the next load runs as 3.
    ++generation_;
    std::lock_guard lock(pending_mutex_);
    pending_rows_.Clear();
    // The report that would clear this flag is now stale and returns early. Left true, the flag
    // would keep the next load's Rows from ever posting, and its rows would never be shown.
    pending_posted_ = false;
}

void CCv_Log::LoadStarted(uint64_t generation, uint64_t lines_total) {
    if (generation != generation_)
        return;
    m_linesTotal = lines_total;
    // Lines per step of the progress bar, whose range is an int. Up to 2147483646 lines the scale
    // is 1; for 5000000000 lines it is 5000000000 / 2147483647 + 1 = 3, and the range ends at
    // 1666666666.
    progress_scale_ = static_cast<int>(std::max<uint64_t>(1, lines_total / INT_MAX + 1));
    model_->Reserve(lines_total);
}

void CCv_Log::FileOpened(uint64_t generation) {
    if (generation != generation_)
        return;
    title_->SetText(logs::TitleOf(kind_));
    // Uses the total and the scale from LoadStarted. A total of 0 gives the range 0 to 0, which Qt
    // draws as a busy bar.
    progress_->setRange(0, static_cast<int>(m_linesTotal / progress_scale_));
    ShowProgress(true);
}

void CCv_Log::RowsRead(uint64_t generation) {
    if (generation != generation_)
        return;
    logs::LogRows rows;
    {
        std::lock_guard lock(pending_mutex_);
        // Swapping with an empty store keeps the lock short: the loader can add rows again while
        // the model takes these.
        std::swap(rows, pending_rows_);
        m_linesRead = pending_read_;
        pending_posted_ = false;
    }
    model_->AddNewest(std::move(rows));
    // Rounded down: 150 of 400 lines show 37 %. An empty total shows 0 % instead of dividing by
    // zero.
    uint64_t percent = m_linesTotal ? m_linesRead * 100 / m_linesTotal : 0;
    percent_->SetText(QString::number(percent) + QStringLiteral(" %"));
    progress_->setValue(static_cast<int>(m_linesRead / progress_scale_));
}

void CCv_Log::FileClosed(uint64_t generation) {
    if (generation != generation_)
        return;
    ShowProgress(false);
}

void CCv_Log::LoadEnded(uint64_t generation, bool completed) {
    if (generation != generation_)
        return;
    // After the join LoadRunning() is false and a later StopLoad returns at once. For a stopped
    // load this point is not reached, because StopLoad has joined the thread and raised the
    // generation.
    if (loader_.joinable())
        loader_.join();  // it has posted its last report
    if (completed)
        emit loadCompleted();
}

void CCv_Log::ShowProgress(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{percent_, completed_, progress_})
        w->setVisible(shown);
}

// Choosing the kind already shown changes nothing and does not reload.
void CCv_Log::SwitchKind(logs::LogKind kind) {
    setWindowTitle(logs::TitleOf(kind));
    if (kind == kind_)
        return;
    // Must come before the clearing: it drops pending rows and makes queued reports stale, so no
    // row of the old kind can reach the emptied table.
    StopLoad();
    ShowProgress(false);
    model_->ClearRows();
    model_->ClearColumns();
    progress_->setValue(0);
    kind_ = kind;
    m_linesTotal = m_linesRead = 0;
    // Together with update() this starts the load of the new kind, from the next paint and not
    // from here.
    m_loadStarted = 0;
    update();
}

void CCv_Log::SetPeriod(int days) {
    // Applies from the next load.
    period_ = days;
    SetRegKey(static_cast<uint32_t>(days));
}

void CCv_Log::OnLogsEvent() {
    SwitchKind(logs::LogKind::kEvent);
}
void CCv_Log::OnLogsTraffic() {
    SwitchKind(logs::LogKind::kTraffic);
}
void CCv_Log::OnLogsSecurity() {
    SwitchKind(logs::LogKind::kSecurity);
}
void CCv_Log::OnShow1Daylogs() {
    SetPeriod(1);
}
void CCv_Log::OnShow2Daylogs() {
    SetPeriod(2);
}
void CCv_Log::OnShow3Daylogs() {
    SetPeriod(3);
}
void CCv_Log::OnShow5Daylogs() {
    SetPeriod(5);
}
void CCv_Log::OnShow10Daylogs() {
    SetPeriod(10);
}

// Also the entry for the menus: RunMenu passes the id stored in the chosen action.
bool CCv_Log::OnCommand(int id) {
    switch (id) {
        case kCmdExit:
            OnFileExit();
            return true;
        case kCmdEventLog:
            OnLogsEvent();
            return true;
        case kCmdTrafficLog:
            OnLogsTraffic();
            return true;
        case kCmdSecurityLog:
            OnLogsSecurity();
            return true;
        case kCmd1Day:
            OnShow1Daylogs();
            return true;
        case kCmd2Days:
            OnShow2Daylogs();
            return true;
        case kCmd3Days:
            OnShow3Daylogs();
            return true;
        case kCmd5Days:
            OnShow5Daylogs();
            return true;
        case kCmd10Days:
            OnShow10Daylogs();
            return true;
        default:
            return false;
    }
}

std::unique_ptr<QMenu> CCv_Log::BuildMenu(int buttonId) {
    std::unique_ptr<QMenu> menu = NewSkinMenu(this);
    // Only the current choice is made checkable, and before setChecked, which has no effect on an
    // action that is not checkable.
    auto add = [&](int command, const char* text, bool checked) {
        QAction* a = menu->addAction(QString::fromLatin1(text));
        a->setData(command);
        a->setCheckable(checked);
        a->setChecked(checked);
    };
    switch (buttonId) {
        case kFileButtonId:
            add(kCmdExit, "Exit", false);
            break;
        case kLogsButtonId:
            for (const KindItem& k : kKinds)
                add(k.command, logs::TitleOf(k.kind), k.kind == kind_);
            break;
        case kPeriodButtonId:
            // A stored period that is not in the list, such as 7, leaves every entry unchecked.
            for (const PeriodItem& p : kPeriods)
                add(p.command, p.text, p.days == period_);
            break;
        default:
            return nullptr;
    }
    return menu;
}

namespace {

// buttonId must be one BuildMenu knows, since the menu is used without a null test. exec blocks
// until the popup closes and returns null when nothing was chosen.
void RunMenu(CCv_Log* window, int buttonId, QWidget* button) {
    std::unique_ptr<QMenu> menu = window->BuildMenu(buttonId);
    if (QAction* chosen = menu->exec(button->mapToGlobal(button->rect().bottomLeft())))
        window->OnCommand(chosen->data().toInt());
}

}  // namespace

void CCv_Log::OnNewFile() {
    RunMenu(this, kFileButtonId, file_button_);
}
void CCv_Log::OnNewLogs() {
    RunMenu(this, kLogsButtonId, logs_button_);
}
void CCv_Log::OnNewShowLogs() {
    RunMenu(this, kPeriodButtonId, period_button_);
}

// Every way out ends here: the Exit command, Escape through reject, the close spot and the
// window's own close. The loader is stopped first, so no load goes on behind a closed window.
void CCv_Log::OnFileExit() {
    StopLoad();
    CompanionSettings::CurrentUser().WriteChildWindowFlag(0);
    done(QDialog::Accepted);
}

void CCv_Log::OnCancel() {
    OnFileExit();
}
void CCv_Log::OnClose() {
    OnFileExit();
}
void CCv_Log::reject() {
    OnCancel();
}
void CCv_Log::OnCloseHotSpot() {
    OnFileExit();
}

void CCv_Log::closeEvent(QCloseEvent* event) {
    event->accept();
    // A window that is already hidden has nothing to end, so the exit steps are not run for it.
    if (isVisible())
        OnClose();
}

void CCv_Log::DeleteLogs() {
    // Takes its folders and its day from the same sources as a load, so values set by a test apply
    // here too.
    logs::PruneLogFolder(install_folder(), today_(), lock_folder_);
}

// Before the first load or splitDate the cutoff is three empty texts, and any date then counts as
// in range.
int CCv_Log::CompareDate(const std::string& date) const {
    return logs::CompareDate(date, cutoff_);
}

std::string CCv_Log::ConvertDate(const std::string& date) const {
    return logs::ConvertDate(date);
}

void CCv_Log::splitDate(char* date) {
    // A null pointer, or a text without '/', leaves the cutoff as it was.
    if (date)
        logs::SplitDate(date, cutoff_);
}

void CCv_Log::SetRegKey(uint32_t days) {
    CompanionSettings::CurrentUser().WriteLogsDays(days);
}

uint32_t CCv_Log::RetrieveKeyValue() {
    return CompanionSettings::CurrentUser().ReadLogsDays();
}

int CCv_Log::AddColumn(const char* caption, int column, int subItem, int mask, int format) {
    (void)subItem;  // -1: the same as the column
    (void)mask;     // format, width, text and sub-item are always set
    (void)format;   // left-aligned
    return AddListColumn(*list_, *model_, list_->horizontalHeader()->fontMetrics(), caption,
                         column);
}

int CCv_Log::AddItem(int row, int subItem, const char* text, int imageIndex) {
    (void)imageIndex;  // the list shows no images
    return AddListItem(*model_, row, subItem, text);
}

void CCv_Log::SetHeader() {
    // Runs at each load, so the columns of the previous kind must go first.
    model_->ClearColumns();
    // Never narrower than the caption in the header's bold face: the given
    // widths cut "IN/OUT", "SOURCE PORT" and "DESTINATION".
    QFont bold = list_->horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics caption_metrics(bold);
    int i = 0;
    for (const logs::LogColumn& c : logs::ColumnsOf(kind_)) {
        int at = AddColumn(c.caption, i++);
        const int caption_width =
            caption_metrics.horizontalAdvance(QString::fromLatin1(c.caption)) + kCaptionPadding;
        // A width of 0 keeps the one AddColumn gave the column.
        if (c.width)
            list_->setColumnWidth(at, std::max(c.width, caption_width));
    }
}

}  // namespace cv
