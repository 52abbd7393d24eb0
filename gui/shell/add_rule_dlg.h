// CAddRuleDlg, dialog 130: a custom rule built from fields (addresses, port
// ranges, action, direction, protocol). OK only after the fields pass the
// checks of the rule list's core; each refusal shows its message and gives
// the field the focus.
#pragma once

#include <string>

#include "core/driver_interface/hosts_file.h"
#include "core/shell/custom_rules.h"
#include "skin/skin_companion_dialog.h"

class QComboBox;
class QLineEdit;

namespace cv::shell {

// An IP address field: four parts of 0..255; a dot or a full part moves to
// the next.
class CIpAddressField : public QWidget {
    Q_OBJECT

  public:
    explicit CIpAddressField(QWidget* parent);
    // "%u.%u.%u.%u", or empty when a part is not filled.
    std::string Text() const;
    // Fills the parts from a dotted address (anything else clears them).
    void SetText(const std::string& dotted);
    QLineEdit* Part(int i) const { return parts_[i]; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void NextPart(int i);

    QLineEdit* parts_[4] = {};
};

class CAddRuleDlg : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 130;
    static constexpr int kSourceIp = 1003;
    static constexpr int kDestinationIp = 1006;
    static constexpr int kSourceFrom = 1008;
    static constexpr int kSourceTo = 1012;
    static constexpr int kDestinationFrom = 1013;
    static constexpr int kDestinationTo = 1014;
    static constexpr int kAction = 1009;
    static constexpr int kProtocol = 1010;
    static constexpr int kDirection = 1016;
    static constexpr int kAddRule = 1011;
    static constexpr int kCancel = 2;

    CAddRuleDlg(LocalAddressFn local_address, const HostsFile& hosts, QWidget* parent = nullptr);

    // An empty form with the source IP set to the local address.
    void Reset();
    // The checks; accepts the dialog when they pass.
    void OnAddRule();
    // The nine texts after an accepted run.
    const AddRuleFields& Fields() const { return fields_; }

  private:
    QWidget* FocusOf(RuleField field) const;

    LocalAddressFn local_address_;
    const HostsFile& hosts_;
    AddRuleFields fields_;
    CIpAddressField* source_ip_ = nullptr;
    CIpAddressField* destination_ip_ = nullptr;
    QLineEdit* source_from_ = nullptr;
    QLineEdit* source_to_ = nullptr;
    QLineEdit* destination_from_ = nullptr;
    QLineEdit* destination_to_ = nullptr;
    QComboBox* action_ = nullptr;
    QComboBox* direction_ = nullptr;
    QComboBox* protocol_ = nullptr;
};

}  // namespace cv::shell
