// Images by resource id until the skin library is linked: ":/skin/ID.png"
// when the resource exists, else a plain drawn stand-in of the right size.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace cv::shell {

QPixmap ShellPixmap(int id);
QIcon ShellIcon(int id);

}  // namespace cv::shell
