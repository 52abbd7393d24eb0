// CCv_Log, the log viewer of libCv_Logs.so: the Traffic, Security and Event
// logs as a table, newest entry first, for a period of days back from today.
// The first paint starts the loader on its own thread; it hands its rows to
// the window in batches while the progress bar and the percentage run. A
// switch of log kind or the window's exit stops a running load first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logs/log_dates.h"
#include "logs/log_kind.h"
#include "logs/log_rows.h"
#include "logs/logs_export.h"
#include "skin/skin_companion_dialog.h"

class QMenu;
class QProgressBar;
class QTableView;

namespace cv {

class CSkinButton;
class CSkinLabel;
namespace logs {
class LogTableModel;
}  // namespace logs

class CV_LOGS_EXPORT CCv_Log : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    // Dialog template and controls.
    static constexpr int kTemplateId = 1022;
    static constexpr int kListId = 1000;
    static constexpr int kProgressId = 1001;
    static constexpr int kCompletedId = 1009;
    static constexpr int kPercentId = 1011;
    static constexpr int kTitleId = 1014;
    static constexpr int kFileButtonId = 1012;
    static constexpr int kLogsButtonId = 1013;
    static constexpr int kPeriodButtonId = 1015;
    // Menu commands.
    static constexpr int kCmdExit = 32771;
    static constexpr int kCmdTrafficLog = 32773;
    static constexpr int kCmdSecurityLog = 32774;
    static constexpr int kCmd1Day = 32775;
    static constexpr int kCmdEventLog = 32776;
    static constexpr int kCmd2Days = 32777;
    static constexpr int kCmd3Days = 32778;
    static constexpr int kCmd5Days = 32779;
    static constexpr int kCmd10Days = 32780;

    // Starts with the Security Log.
    explicit CCv_Log(QWidget* pParent = nullptr);
    // Starts with the kind "event.log", "traffic.log" or "security.log".
    explicit CCv_Log(const std::string& logKind);
    virtual ~CCv_Log();

    // Prunes the install folder's log folder to the last ten days.
    void DeleteLogs();
    // 1 when a "%Y/%m/%d" date is on or after the cutoff date held, else 0.
    int CompareDate(const std::string& date) const;
    // "%Y/%m/%d" to "%m/%d/%Y"; a text without '/' unchanged.
    std::string ConvertDate(const std::string& date) const;
    // Splits a "%Y/%m/%d" date into the cutoff year, month and day.
    void splitDate(char* date);
    // Logsdays in the settings root (an existing key only).
    void SetRegKey(uint32_t days);
    // Logsdays; 0 when missing.
    uint32_t RetrieveKeyValue();

    // A column of the list, as wide as its caption plus 25 pixels.
    int AddColumn(const char* caption, int column, int subItem = -1, int mask = 15, int format = 0);
    // Sub-item 0 inserts a row at `row` (0: the top); others set that
    // column's text in the row. Images are not shown (-1: none).
    int AddItem(int row, int subItem, const char* text, int imageIndex = -1);
    // The columns of the current log kind.
    void SetHeader();

    // Commands and buttons.
    void OnFileExit();
    void OnLogsEvent();
    void OnLogsTraffic();
    void OnLogsSecurity();
    void OnShow1Daylogs();
    void OnShow2Daylogs();
    void OnShow3Daylogs();
    void OnShow5Daylogs();
    void OnShow10Daylogs();
    void OnNewFile();
    void OnNewLogs();
    void OnNewShowLogs();
    // Runs a menu command by id; false for an unknown id.
    bool OnCommand(int id);
    // The popup of button 1012, 1013 or 1015, its current choice checked.
    std::unique_ptr<QMenu> BuildMenu(int buttonId);

    // Where the viewer finds the log folder and the lock files, and its
    // today; the program's install folder, the session's locks and the
    // local date unless set (tests set them before the first paint).
    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }
    void SetToday(logs::TodayFn today) { today_ = std::move(today); }

    std::string LogKind() const { return std::string(logs::KeyOf(kind_)); }
    int DisplayPeriod() const { return period_; }
    bool LoadRunning() const { return loader_.joinable(); }
    const logs::LogTableModel& Model() const { return *model_; }

  signals:
    // A load ran to its end (not emitted for a stopped load).
    void loadCompleted();

  protected:
    bool OnInitDialog() override;
    void OnPaint();
    void OnCancel();
    void OnClose();

    void OnCloseHotSpot() override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    class Loader;

    void Build();
    std::string install_folder() const;
    void StartLoad();
    void StopLoad();
    void SwitchKind(logs::LogKind kind);
    void SetPeriod(int days);
    void ShowProgress(bool shown);
    // Handed over from the loader thread; a generation other than the
    // current one belongs to a stopped load and is dropped.
    void LoadStarted(uint64_t generation, uint64_t lines_total);
    void FileOpened(uint64_t generation);
    void RowsRead(uint64_t generation);
    void FileClosed(uint64_t generation);
    void LoadEnded(uint64_t generation, bool completed);

    // The members of the design.
    uint64_t m_linesRead = 0;
    uint64_t m_linesTotal = 0;
    int m_loadStarted = 0;
    logs::LogKind kind_ = logs::LogKind::kSecurity;
    int period_ = 5;
    logs::SplitDateText cutoff_;

    std::string install_folder_;
    std::string lock_folder_;
    logs::TodayFn today_ = logs::LocalToday;

    QTableView* list_ = nullptr;
    logs::LogTableModel* model_ = nullptr;
    QProgressBar* progress_ = nullptr;
    CSkinLabel* percent_ = nullptr;
    CSkinLabel* completed_ = nullptr;
    CSkinLabel* title_ = nullptr;
    CSkinButton* file_button_ = nullptr;
    CSkinButton* logs_button_ = nullptr;
    CSkinButton* period_button_ = nullptr;

    std::thread loader_;
    std::atomic<bool> stop_{false};
    // Rows the loader has read and the window not yet shown.
    std::mutex pending_mutex_;
    logs::LogRows pending_rows_;
    uint64_t pending_read_ = 0;
    bool pending_posted_ = false;
    uint64_t generation_ = 0;
    int progress_scale_ = 1;  // lines per progress step, so the range fits an int
};

}  // namespace cv
