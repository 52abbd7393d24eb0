/*
 * Gives a QMenu the skin's look in one of two ways: NewSkinMenu makes a menu with a style sheet,
 * UseSkinMenuPalette recolours one the caller has. Both set the same font.
 */
#include "skin/skin_menu.h"

#include <QMenu>
#include <QPalette>

#include "skin/skin_font.h"
#include "skin/skin_resources.h"

namespace cv {

namespace {

constexpr const char* kMenuStyle =
    "QMenu { background: rgb(132,20,16); color: rgb(240,220,0); border: 1px solid rgb(240,220,0);"
    " padding: 2px; }"
    "QMenu::item { padding: 4px 24px 4px 24px; }"
    "QMenu::item:selected { background: rgb(240,220,0); color: rgb(132,20,16); }"
    "QMenu::item:disabled { color: rgb(190,120,100); }"
    "QMenu::separator { height: 1px; background: rgb(240,220,0); margin: 3px 6px; }"
    "QMenu::indicator { width: 12px; height: 12px; left: 6px; }";

void UseMenuFont(QMenu& menu) {
    // Built from the family alone, since SkinFont() would make every item weight Black.
    QFont font(SkinFontFamily());
    font.setPixelSize(13);
    menu.setFont(font);
}

}  // namespace

// With a parent the menu has two owners: the returned pointer must go before the parent does.
std::unique_ptr<QMenu> NewSkinMenu(QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    menu->setStyleSheet(kMenuStyle);
    UseMenuFont(*menu);
    return menu;
}

void UseSkinMenuPalette(QMenu& menu) {
    QPalette palette = menu.palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, kSkinBackColour);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, kSkinTextColour);
    palette.setColor(QPalette::Highlight, QColor(176, 44, 30));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Comes after the loop, whose setColor without a group writes Text for the disabled state too.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(170, 120, 60));
    menu.setPalette(palette);
    UseMenuFont(menu);
}

}  // namespace cv
