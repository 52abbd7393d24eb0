// CCustomRulesDlg, dialog 132: the rules of [custom] in seven columns, with
// Add Rule, Delete Rule, Apply and Cancel. Adds and deletes change only the
// list; Apply writes the whole section and ends with OK (the main window
// then reloads the driver); the modified flag tells the main window whether
// a cancelled list had changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/driver_interface/hosts_file.h"
#include "core/shell/custom_rules.h"
#include "skin/skin_companion_dialog.h"

class QStandardItemModel;
class QTableView;

namespace cv {
class CSkinButton;
}

namespace cv::shell {

class CAddRuleDlg;

class CCustomRulesDlg : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 132;
    static constexpr int kList = 1036;
    static constexpr int kAddRule = 1027;
    static constexpr int kDeleteRule = 1030;
    static constexpr int kApply = 1032;
    static constexpr int kCancel = 2;

    // install_folder holds filters.dat; local_address names this computer
    // (empty: the platform lookup); lock_dir the filters lock (empty: the
    // session's).
    explicit CCustomRulesDlg(std::string install_folder, LocalAddressFn local_address = {},
                             std::string lock_dir = {}, QWidget* parent = nullptr);
    ~CCustomRulesDlg() override;

    void OnAddRule();
    void OnDeleteRule();
    void OnApply();

    bool Modified() const { return modified_; }
    const std::vector<RuleRow>& Rows() const { return rows_; }
    CAddRuleDlg& AddRuleDialog() { return *add_rule_; }
    QTableView* List() const { return list_; }

  private:
    void Rebuild();
    std::string FiltersPath() const;

    std::string install_folder_;
    LocalAddressFn local_address_;
    std::string lock_dir_;
    HostsFile hosts_;
    std::vector<RuleRow> rows_;
    bool modified_ = false;
    std::unique_ptr<CAddRuleDlg> add_rule_;
    QTableView* list_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    CSkinButton* delete_ = nullptr;
};

}  // namespace cv::shell
