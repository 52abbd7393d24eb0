// The list's model: the rows of the current view in a LogRows store, shown
// from the last row read back to the first, so the newest entry is row 0 and
// a batch read later appears at the top without any row moving.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "logs/log_rows.h"
#include "logs/logs_export.h"

namespace cv::logs {

class CV_LOGS_EXPORT LogTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Inserts a column before `column` (at the end when beyond it).
    int InsertColumn(const QString& caption, int column);
    void ClearColumns();

    // Rows read later than the ones held: they become the top rows.
    void AddNewest(LogRows&& rows);
    // A row of empty columns at a shown position (0: the top).
    int InsertRow(int shown_row);
    // Sets one column's text of a shown row.
    bool SetText(int shown_row, int column, std::string_view text);
    void ClearRows();
    void Reserve(size_t rows) { rows_.Reserve(rows); }

    const LogRows& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    size_t StoredRow(int shown_row) const {
        return rows_.size() - 1 - static_cast<size_t>(shown_row);
    }

    QStringList captions_;
    LogRows rows_;
};

}  // namespace cv::logs
