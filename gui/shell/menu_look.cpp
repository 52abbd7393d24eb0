#include "gui/shell/menu_look.h"

#include <QMenu>
#include <QPalette>

#include "skin/skin_font.h"
#include "skin/skin_resources.h"

namespace cv::shell {

void UseSkinLook(QMenu& menu) {
    // A palette, not a style sheet: the style then still draws the default
    // item in bold.
    QPalette palette = menu.palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, kSkinBackColour);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, kSkinTextColour);
    palette.setColor(QPalette::Highlight, QColor(176, 44, 30));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(170, 120, 60));
    menu.setPalette(palette);
    QFont font(SkinFontFamily());
    font.setPixelSize(13);
    menu.setFont(font);
}

}  // namespace cv::shell
