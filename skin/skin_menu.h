// The skin's pop-up menus, yellow on the skin red in the skin font 13 pixels.
// The companion windows' menus (menu buttons, context menus) take a style
// sheet: the chosen item inverted, separators and frame in yellow. The
// program's own menus (tray, caption strip) take a palette instead, so that
// the style still draws the default item in bold.
#pragma once

#include <memory>

class QMenu;
class QWidget;

namespace cv {

std::unique_ptr<QMenu> NewSkinMenu(QWidget* parent);
void UseSkinMenuPalette(QMenu& menu);

}  // namespace cv
