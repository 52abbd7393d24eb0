// The skin's look for the program's pop-up menus (the tray menu, the caption
// strip's menu): yellow Tahoma on the skin's red, the default item bold.
#pragma once

class QMenu;

namespace cv::shell {

void UseSkinLook(QMenu& menu);

}  // namespace cv::shell
