/*
 * Puts the four option pages on tabs and forwards the static settings calls to an OptionSettings
 * for the current user, obtained anew in each call. The pages read their values through these
 * statics while being built, so the constructor already reads the settings. The sheet itself
 * writes nothing; that is left to callers of the Set and Del operations.
 */
#include "options/cv_opt_prop_sheet.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "options/adapter_list.h"
#include "options/option_pages.h"
#include "options/option_settings.h"

namespace cv {

CvOptPropSheet::CvOptPropSheet(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::FramelessWindowHint) {
    auto* tabs = new QTabWidget(this);
    tabs->addTab(new CGeneralPage(tabs), QStringLiteral("General"));
    tabs->addTab(new CSecurityPage(tabs), QStringLiteral("Security"));
    // The device source runs inside the CNetwork constructor, so devices are listed once, when the
    // sheet is made.
    tabs->addTab(new CNetwork(tabs, [] { return CaptureDeviceNames(); }),
                 QStringLiteral("Network"));
    tabs->addTab(new CCvUpdates(tabs), QStringLiteral("Updates"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);
    tabs_ = tabs;
}

CvOptPropSheet::~CvOptPropSheet() = default;

int CvOptPropSheet::GetRegInt(std::string section, std::string name) {
    return OptionSettings::CurrentUser().GetRegInt(section, name);
}

void CvOptPropSheet::SetRegInt(std::string section, std::string name, int value) {
    OptionSettings::CurrentUser().SetRegInt(section, name, value);
}

std::string CvOptPropSheet::GetRegString(std::string, std::string) {
    return OptionSettings::CurrentUser().GetRegString();
}

void CvOptPropSheet::SetRegString(std::string, std::string name, std::string text) {
    OptionSettings::CurrentUser().SetRegString(name, text);
}

void CvOptPropSheet::DelRegString(std::string, std::string name, std::string) {
    OptionSettings::CurrentUser().DelRegString(name);
}

}  // namespace cv
