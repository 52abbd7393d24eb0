// CAboutDlg: dialog 100, "About Corvane Personal Firewall": the program icon,
// the version text (field 1097) and an OK button.
#pragma once

#include <string>

#include "skin/skin_dialog.h"

namespace cv::shell {

// A version number stored as "3, 1, 0, 7" as it is shown: blanks trimmed,
// commas turned into points; a number without any comma shows as "".
std::string ShownVersion(const std::string& stored);
// "Comments", a line feed, then "%s Version : %s [%s]" with the product
// name, the product version and the file version.
std::string AboutText();

class CAboutDlg : public CSkinDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace cv::shell
