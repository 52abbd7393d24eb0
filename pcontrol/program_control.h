// CProgramControl, the program-control window of libCv_PControl.so: the
// running processes, the Application Control list of filters.dat, the
// listening ports and the connected TCP ports. The three live views refresh
// every 2 seconds, keeping the selected row index and the scroll position.
// Status changes and removals are written to filters.dat at once; the window
// ends with OK when it changed the file, so the main window reloads the
// driver's rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/ports_info.h"
#include "pcontrol/app_control.h"
#include "pcontrol/pcontrol_export.h"
#include "pcontrol/process_table.h"
#include "pcontrol/program_icons.h"
#include "skin/skin_companion_dialog.h"

class QMenu;
class QTableView;

namespace cv {

class CSkinButton;
class CSkinLabel;
namespace pcontrol {
class PControlModel;
}  // namespace pcontrol

class CV_PCONTROL_EXPORT CProgramControl : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    // Dialog template and controls.
    static constexpr int kTemplateId = 2003;
    static constexpr int kListId = 1034;
    static constexpr int kApplyNowId = 2001;
    static constexpr int kApplyLaterId = 2002;
    static constexpr int kFileButtonId = 2010;
    static constexpr int kViewLabelId = 2015;
    static constexpr int kProgramControlButtonId = 2016;
    // Menu commands.
    static constexpr int kCmdBlockProcess = 32771;
    static constexpr int kCmdRunningProcesses = 32772;
    static constexpr int kCmdCloseProcess = 32773;
    static constexpr int kCmdShowRunningProcesses = 32774;
    static constexpr int kCmdShowListeningPorts = 32775;
    static constexpr int kCmdShowConnectedPorts = 32776;
    static constexpr int kCmdListeningPorts = 32777;
    static constexpr int kCmdAllowProcess = 32778;
    static constexpr int kCmdConnectedPorts = 32779;
    static constexpr int kCmdAppControl = 32780;
    static constexpr int kCmdShowAppControl = 32781;
    static constexpr int kCmdExit = 32782;
    static constexpr int kCmdAskProcess = 32783;
    // The refresh timer's period.
    static constexpr int kRefreshMs = 2000;

    explicit CProgramControl(QWidget* pParent = nullptr);
    virtual ~CProgramControl();

    // The running processes (the table and its rows).
    void LoadProcesses();
    // The Application Control list from filters.dat.
    void LoadAppControl();
    // The rows of a port view from the enumerator's flat result.
    void LoadList();
    // Deletes every column (and so every row).
    void ClearList();
    // A column as wide as its caption plus 25 pixels; the first left-aligned,
    // the others right-aligned except in the Application Control view.
    int AddColumn(const char* caption, int column, int subItem = -1, int mask = 15, int format = 0);
    // Sub-item 0 inserts a row at `row` (0: the top) with the icon of
    // program path `icon_path`; others set that column's text in the row.
    int AddItem(int row, int subItem, const char* text, const std::string& icon_path = {});
    // Rewrites the program's entry of filters.dat (an empty line removes it);
    // sets the rules-changed flag when the file was rewritten.
    void ReplaceRule(const std::string& path, const std::string& line);
    // A status change of the selected row to "Allow", "Block" or "Ask";
    // buffer (260 bytes) receives the row's path. 1 when filters.dat was
    // rewritten.
    int StatusChanged(const char* status, char* buffer);

    // Commands and buttons.
    void OnAskProcess();
    void OnAllowProcess();
    void OnBlockProcess();
    void OnCloseProcess();
    void OnRunningProcesses();
    void OnAppControl();
    void OnListeningPorts();
    void OnConnectedPorts();
    void OnExit();
    void OnApplyNow();
    void OnApplyLater();
    void OnMenufile();
    void OnProgramControl();
    // Runs a menu command by id; false for an unknown id.
    bool OnCommand(int id);
    // The context menu, the File menu and the Program Control menu.
    std::unique_ptr<QMenu> BuildContextMenu();
    std::unique_ptr<QMenu> BuildMenu(int buttonId);

    // The view key: "PROCESSES", "CONTROL", "LISTENING" or "CONNECTED".
    const std::string& ViewKey() const { return m_view; }
    // 1 once filters.dat was rewritten; read by the main window afterwards.
    int RulesChanged() const { return m_rulesChanged; }
    bool TimerRunning() const { return m_timer != 0; }
    const std::vector<pcontrol::ListedProcess>& ProcessTable() const { return m_processes; }
    const pcontrol::PControlModel& Model() const { return *model_; }
    QTableView* List() const { return list_; }

    // Where the window finds filters.dat and the filters lock; the
    // program's install folder and the session's locks unless set (tests set
    // them before the window is shown).
    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }
    // The driver's devices through another connector (the screenshot tool
    // and the benchmark); it must outlive the window.
    void SetConnector(DriverConnector& connector) {
        m_portsInfo = std::make_unique<CPortsInfo>(connector);
    }
    // The refresh of the current view, as the timer runs it.
    void OnTimer();

  protected:
    bool OnInitDialog() override;
    void OnCancel();
    void OnClose();

    void OnCloseHotSpot() override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;

  private:
    enum class Columns { kProcesses, kControl, kListening, kConnected };
    void Build();
    void ShowView(const char* key, const char* label, Columns columns);
    bool FillView();
    bool StartTimer(const char* error);
    void StopTimer();
    void Finish(int result);
    int SelectedRow() const;
    // The listed process of a row of the running-processes view, or none.
    const pcontrol::ListedProcess* ProcessAt(int row) const;
    std::string FiltersPath() const;
    pcontrol::EditOptions Edits() const;

    // The members of the design.
    std::string m_view;
    int m_timer = 0;
    int m_rulesChanged = 0;
    std::string m_ownName;
    std::vector<pcontrol::ListedProcess> m_processes;
    DeviceConnector connector_;
    std::unique_ptr<CPortsInfo> m_portsInfo = std::make_unique<CPortsInfo>(connector_);

    std::string install_folder_;
    std::string lock_folder_;
    pcontrol::ProgramIcons icons_;
    bool finished_ = false;

    QTableView* list_ = nullptr;
    pcontrol::PControlModel* model_ = nullptr;
    CSkinLabel* view_label_ = nullptr;
    CSkinButton* apply_now_ = nullptr;
    CSkinButton* apply_later_ = nullptr;
    CSkinButton* file_button_ = nullptr;
    CSkinButton* control_button_ = nullptr;
};

}  // namespace cv
