#include "options/cv_opt_prop_sheet.h"

#include "options/option_settings.h"

namespace cv {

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
