// The options window's four pages. Each reads its settings when it is made
// (initial = current) and keeps what the user changes in its current
// values; the window compares the two at OK.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options/cv_opt_prop_sheet.h"

class QListWidget;
class QSlider;

namespace cv {

class CSkinButton;
class CSkinLabel;

// An initial and a current value.
struct PageValue {
    int initial = 0;
    int current = 0;
    bool changed() const { return initial != current; }
};

class CV_OPTIONS_EXPORT OptionPage : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kBackgroundId = 15031;
    OptionPage(int templateId, QWidget* parent);

  protected:
    // A check box with its label button to the right; a click of either
    // toggles the box and runs on_click with the new state.
    CSkinButton* CheckPair(int boxId, int labelId, const char* text, const QRect& where,
                           std::function<void(bool)> on_click);
    CSkinLabel* Static(int id, const char* text, const QRect& where);
    void paintEvent(QPaintEvent* event) override;
};

class CV_OPTIONS_EXPORT CGeneralPage : public OptionPage {
    Q_OBJECT

  public:
    explicit CGeneralPage(QWidget* parent);
    PageValue startup, firewall, intrusion, popup, top;
};

class CV_OPTIONS_EXPORT CSecurityPage : public OptionPage {
    Q_OBJECT

  public:
    explicit CSecurityPage(QWidget* parent);
    PageValue alert, level, allow;
    // The description of a level (1..3) or of alerts off.
    static const char* LevelText(int level, bool alerts_on);

  private:
    void RefreshAlert();
    CSkinButton* alert_box_ = nullptr;
    QSlider* slider_ = nullptr;
    CSkinLabel* description_ = nullptr;
};

class CV_OPTIONS_EXPORT CNetwork : public OptionPage {
    Q_OBJECT

  public:
    using DeviceSource = std::function<std::optional<std::vector<std::string>>()>;
    CNetwork(QWidget* parent, const DeviceSource& devices);
    PageValue network, adapter;
    // The list's selected position, -1 when none.
    int SelectedAdapter() const;

  private:
    QListWidget* list_ = nullptr;
};

class CV_OPTIONS_EXPORT CCvUpdates : public OptionPage {
    Q_OBJECT

  public:
    explicit CCvUpdates(QWidget* parent);
    PageValue updates;
};

}  // namespace cv
