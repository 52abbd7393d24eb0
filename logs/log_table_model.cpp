/*
 * Presents the row store to Qt in reverse order and wraps inserts, removals and resets in the
 * matching begin and end calls, so attached views follow them. StoredRow turns a shown row into a
 * store position. The captions alone decide the column count, apart from the texts the rows hold.
 */
#include "logs/log_table_model.h"

namespace cv::logs {

int LogTableModel::InsertColumn(const QString& caption, int column) {
    column = std::clamp(column, 0, static_cast<int>(captions_.size()));
    beginInsertColumns({}, column, column);
    captions_.insert(column, caption);
    endInsertColumns();
    return column;
}

void LogTableModel::ClearColumns() {
    // With no captions the range would be 0 to -1, which beginRemoveColumns does not accept.
    if (captions_.isEmpty())
        return;
    beginRemoveColumns({}, 0, static_cast<int>(captions_.size()) - 1);
    captions_.clear();
    endRemoveColumns();
}

void LogTableModel::AddNewest(LogRows&& rows) {
    if (rows.empty())
        return;
    // With 5 rows held and 3 added, the old top row moves from 0 to 3: 8 - 1 - 3 is still stored
    // row 4.
    beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
    rows_.TakeRows(std::move(rows));
    endInsertRows();
}

int LogTableModel::InsertRow(int shown_row) {
    shown_row = std::clamp(shown_row, 0, rowCount());
    beginInsertRows({}, shown_row, shown_row);
    // With 5 rows held, shown row 2 goes in at store position 3; of the 6 rows then held,
    // StoredRow(2) is 3 again. Shown row 0 becomes the end of the store.
    rows_.InsertEmpty(rows_.size() - static_cast<size_t>(shown_row), kMaxColumns);
    endInsertRows();
    return shown_row;
}

bool LogTableModel::SetText(int shown_row, int column, std::string_view text) {
    if (shown_row < 0 || shown_row >= rowCount() || column < 0 || column >= kMaxColumns)
        return false;
    rows_.SetColumn(StoredRow(shown_row), column, text);
    QModelIndex at = index(shown_row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
    return true;
}

void LogTableModel::ClearRows() {
    beginResetModel();
    rows_.Clear();
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // The row test comes before StoredRow, whose unsigned subtraction would wrap for a row past
    // the end.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    std::string_view text = rows_.Column(StoredRow(index.row()), index.column());
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= captions_.size())
        return {};
    return captions_[section];
}

}  // namespace cv::logs
