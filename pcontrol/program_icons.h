// Small icons of programs: the desktop icon theme's icon named after the
// program's file, else the skin's generic program icon. Looked up once per
// path and kept, so a refresh of thousands of rows costs no look-ups.
#pragma once

#include <QIcon>
#include <string>
#include <unordered_map>

namespace cv::pcontrol {

class ProgramIcons {
  public:
    const QIcon& For(const std::string& path);

  private:
    std::unordered_map<std::string, QIcon> cache_;
    QIcon generic_;
};

}  // namespace cv::pcontrol
