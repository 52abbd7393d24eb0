// The skin's lists. A report list (log viewer, program control, custom rules)
// is yellow on the list red with the selection inverted, its cells coloured by
// the palette: a style sheet on the view would make every cell's paint slow.
// A list box (pop-up lists, adapter list) is yellow on the skin red. AddListColumn and AddListItem
// fill a report list's model column by column and row by row.
#pragma once

#include <QColor>
#include <QString>
#include <string_view>

#include "skin/skin_resources.h"

class QAbstractItemView;
class QFontMetrics;
class QTableView;

namespace cv {

// The report lists' background, RGB(170, 0, 0); the custom rule list has a
// red of its own, RGB(165, 24, 24).
inline const QColor kSkinListColour{170, 0, 0};
inline const QColor kSkinRuleListColour{165, 24, 24};

void UseSkinListLook(QAbstractItemView& list, const QColor& background = kSkinListColour);
void UseSkinListBoxLook(QAbstractItemView& list);
// Column `column` as wide as its caption plus 25 pixels, measured by
// `metrics` (the header's font, or the list's where a window sizes so).
void FitColumnToCaption(QTableView& list, int column, const QFontMetrics& metrics);

// Inserts a column with `caption` (Latin-1) at `column` of the list's model
// (model.InsertColumn(caption, column, extra...)), sized by
// FitColumnToCaption; returns its index.
template <typename Model, typename... Extra>
int AddListColumn(QTableView& list, Model& model, const QFontMetrics& metrics, const char* caption,
                  int column, const Extra&... extra) {
    int at = model.InsertColumn(QString::fromLatin1(caption), column, extra...);
    FitColumnToCaption(list, at, metrics);
    return at;
}

// Sub-item 0 inserts a row at `row` (0: the top) through insert_row(row),
// which returns where it went, with `text` in its first column; another
// sub-item sets that column's text in row `row`. Returns the row, -1 when
// there is no such cell.
template <typename Model, typename InsertRow>
int AddListItem(Model& model, int row, int sub_item, const char* text, InsertRow insert_row) {
    std::string_view t = text ? text : "";
    if (sub_item == 0) {
        row = insert_row(row);
        model.SetText(row, 0, t);
        return row;
    }
    return model.SetText(row, sub_item, t) ? row : -1;
}

// The same with the row inserted by model.InsertRow(row).
template <typename Model>
int AddListItem(Model& model, int row, int sub_item, const char* text) {
    return AddListItem(model, row, sub_item, text,
                       [&model](int at) { return model.InsertRow(at); });
}

}  // namespace cv
