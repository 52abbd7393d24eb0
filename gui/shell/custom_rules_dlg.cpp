/*
 * Holds the custom rules in rows_ and shows them through a QStandardItemModel that is refilled
 * from rows_ after each add or delete. The constructor loads the rows from the filters file, and
 * OnAddRule and OnDeleteRule then edit them in memory. OnApply hands the complete vector to
 * ApplyCustomRules, so the file stays as it was until then. Table row n always stands for
 * rows_[n], which is what lets a selection be turned into an erase.
 */
#include "gui/shell/custom_rules_dlg.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>

#include "core/driver_interface/filters_file.h"
#include "gui/shell/add_rule_dlg.h"
#include "platform/local_address.h"
#include "platform/log_service.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_list.h"

namespace cv::shell {

namespace {

constexpr const char* kListStyle =
    "QHeaderView::section { background: rgb(96,13,10); color: rgb(240,220,0); border: none;"
    " border-right: 1px solid rgb(150,28,22); border-bottom: 1px solid rgb(240,220,0);"
    " padding: 2px 3px; font-weight: bold; }"
    "QScrollBar { background: rgb(96,13,10); border: none; width: 13px; height: 13px; }"
    "QScrollBar::handle { background: rgb(214,182,64); border-radius: 4px; min-width: 20px;"
    " min-height: 20px; margin: 2px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }";

}  // namespace

// An empty local_address is replaced by the platform lookup, so local_address_ can be called
// without a check later. hosts_ is built from install_folder_ and local_address_, so both must
// stay declared before it in the class.
CCustomRulesDlg::CCustomRulesDlg(std::string install_folder, LocalAddressFn local_address,
                                 std::string lock_dir, QWidget* parent)
    : CSkinCompanionDialog(kTemplateId, parent),
      install_folder_(std::move(install_folder)),
      local_address_(local_address ? std::move(local_address)
                                   : LocalAddressFn([] { return LocalAddress(); })),
      lock_dir_(std::move(lock_dir)),
      hosts_(install_folder_, local_address_) {
    setWindowTitle(QStringLiteral("Custom Rules"));
    UseWindowLook({.bitmap = skin_id::kCustomRulesBackground,
                   .caption_height = 29,
                   .close_spot = QRect(437, 9, 17, 16),
                   .size_to_bitmap = true});

    model_ = new QStandardItemModel(this);
    list_ = new QTableView(this);
    list_->setObjectName(QString::number(kList));
    list_->setGeometry(18, 44, 430, 224);
    // Must come before the selectionModel() connection below: setModel gives the view a new
    // selection model, and a connection to an earlier one would no longer follow the list.
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(18);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(kListStyle);
    UseSkinListLook(*list_, kSkinRuleListColour);

    auto button = [this](int id, const char* text, int x) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->UseWindowLook(skin_id::kHandCursor);
        b->setGeometry(x, 286, 100, 28);
        return b;
    };
    auto* add = button(kAddRule, "Add Rule", 20);
    delete_ = button(kDeleteRule, "Delete Rule", 130);
    auto* apply = button(kApply, "Apply", 240);
    auto* cancel = button(kCancel, "Cancel", 350);
    delete_->setEnabled(false);
    connect(add, &QPushButton::clicked, this, &CCustomRulesDlg::OnAddRule);
    connect(delete_, &QPushButton::clicked, this, &CCustomRulesDlg::OnDeleteRule);
    connect(apply, &QPushButton::clicked, this, &CCustomRulesDlg::OnApply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A click in the table enables Delete Rule exactly when rows are selected.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { delete_->setEnabled(list_->selectionModel()->hasSelection()); });
    // Built once and reused by each Add Rule. Being declared after hosts_, it is also destroyed
    // before it.
    add_rule_ = std::make_unique<CAddRuleDlg>(local_address_, hosts_, nullptr);

    QStringList captions;
    for (const char* c : kRuleColumns)
        captions << QString::fromLatin1(c);
    model_->setHorizontalHeaderLabels(captions);
    for (int i = 0; i < captions.size(); ++i)
        FitColumnToCaption(*list_, i, list_->horizontalHeader()->fontMetrics());
    // The whole section: Apply never drops a rule that was not shown.
    rows_ = LoadCustomRules(FiltersPath(), local_address_());
    Rebuild();
}

// Defined here, where CAddRuleDlg is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
CCustomRulesDlg::~CCustomRulesDlg() = default;

std::string CCustomRulesDlg::FiltersPath() const {
    return install_folder_ + "/" + kFiltersFileName;
}

// Removes rows instead of clearing the model, because clear() would take the column captions away
// too. New items mean that any selection is lost.
void CCustomRulesDlg::Rebuild() {
    model_->removeRows(0, model_->rowCount());
    for (const RuleRow& row : rows_) {
        QList<QStandardItem*> items;
        for (const std::string& text : row)
            items << new QStandardItem(QString::fromStdString(text));
        model_->appendRow(items);
    }
}

// Reset runs before exec because the dialog object survives from the previous use. A cancelled
// dialog leaves rows_ and modified_ untouched.
void CCustomRulesDlg::OnAddRule() {
    add_rule_->Reset();
    if (add_rule_->exec() != QDialog::Accepted)
        return;
    rows_.push_back(RowOfFields(add_rule_->Fields()));
    Rebuild();
    LogEvent("One filter rule is added to Firewall.");
    modified_ = true;
}

void CCustomRulesDlg::OnDeleteRule() {
    std::vector<int> selected;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        selected.push_back(index.row());
    // selectedRows() promises no order, and the index correction below works only from the lowest
    // row up.
    std::sort(selected.begin(), selected.end());
    int removed = 0;
    for (int row : selected) {
        // Each earlier erase moved the later rows up by one. With rows 1 and 3 selected, row 1
        // goes first, then the old row 3 is erased at 3 - 1 = 2.
        rows_.erase(rows_.begin() + (row - removed));
        ++removed;
        LogEvent("One filter rule is removed from Firewall.");
        modified_ = true;
    }
    Rebuild();
    delete_->setEnabled(false);
}

// Without changes the file is not written, yet the dialog still ends with OK. modified_ is never
// reset, so Modified() also reports edits that were then cancelled.
void CCustomRulesDlg::OnApply() {
    // A file that cannot be rewritten is logged; the list still ends with
    // OK, so the main window reloads.
    if (modified_)
        ApplyCustomRules(FiltersPath(), rows_, local_address_(), lock_dir_);
    accept();
}

}  // namespace cv::shell
