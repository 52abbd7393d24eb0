/*
 * Colours a view through its palette or a style sheet, and sizes a column from its caption text;
 * no state is kept between calls.
 */
#include "skin/skin_list.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPalette>
#include <QTableView>

namespace cv {

void UseSkinListLook(QAbstractItemView& list, const QColor& background) {
    QPalette colours = list.palette();
    colours.setColor(QPalette::Base, background);
    colours.setColor(QPalette::Window, background);
    colours.setColor(QPalette::Text, kSkinTextColour);
    // Selected text takes the skin red, not `background`, so a list with its own red still shows
    // 132, 20, 16 there.
    colours.setColor(QPalette::Highlight, kSkinTextColour);
    colours.setColor(QPalette::HighlightedText, kSkinBackColour);
    list.setPalette(colours);
}

void UseSkinListBoxLook(QAbstractItemView& list) {
    list.setStyleSheet(
        QStringLiteral("QAbstractItemView { color: rgb(240, 220, 0); background: rgb(132, 20, 16);"
                       " border: 1px solid rgb(90, 10, 8); }"
                       "QAbstractItemView::item:selected { color: rgb(132, 20, 16);"
                       " background: rgb(240, 220, 0); }"));
}

void FitColumnToCaption(QTableView& list, int column, const QFontMetrics& metrics) {
    // The list needs its model set first. A caption 40 pixels wide gives a 65 pixel column.
    const QString caption = list.model()->headerData(column, Qt::Horizontal).toString();
    list.setColumnWidth(column, metrics.horizontalAdvance(caption) + 25);
}

}  // namespace cv
