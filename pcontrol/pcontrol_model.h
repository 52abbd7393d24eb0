// The list's model: the rows of the current view as one flat array of texts,
// a fixed number per row, each row with the icon of its program. Rows are
// shown from the last one stored back to the first, as a list that inserts
// every new row at the top shows them.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <string>
#include <vector>

#include "pcontrol/pcontrol_export.h"

namespace cv::pcontrol {

class CV_PCONTROL_EXPORT PControlModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Columns: caption and alignment; inserted before `column` (at the end
    // when beyond). Rows are dropped with the columns.
    int InsertColumn(const QString& caption, int column, Qt::Alignment alignment);
    void ClearColumns();

    // Every row at once: texts holds columnCount() texts per row, in stored
    // order; icons one per row.
    void SetRows(std::vector<std::string> texts, std::vector<QIcon> icons);
    void ClearRows();
    // One row of empty texts at a shown position (0: the top).
    int InsertRow(int shown_row, const QIcon& icon);
    bool SetText(int shown_row, int column, std::string_view text);

    // The text of a shown row's column.
    const std::string& Text(int shown_row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    size_t Stored(int shown_row) const {
        return icons_.size() - 1 - static_cast<size_t>(shown_row);
    }
    size_t Width() const { return static_cast<size_t>(captions_.size()); }

    QStringList captions_;
    std::vector<Qt::Alignment> alignments_;
    std::vector<std::string> texts_;
    std::vector<QIcon> icons_;
};

}  // namespace cv::pcontrol
