/*
 * Keeps the list's captions, alignments, texts and icons and serves them to the Qt view. The
 * number of icons is the number of rows and the number of captions is the row width, so both must
 * agree with the flat text array after each change. Callers set up the columns first and then fill
 * the rows, since a new column empties them.
 */
#include "pcontrol/pcontrol_model.h"

namespace cv::pcontrol {

int PControlModel::InsertColumn(const QString& caption, int column, Qt::Alignment alignment) {
    beginResetModel();
    int at = std::clamp(column, 0, static_cast<int>(captions_.size()));
    captions_.insert(at, caption);
    alignments_.insert(alignments_.begin() + at, alignment);
    // A row's place in storage counts from the other end. With 3 rows, shown row 0 is stored at 3,
    // the end, and shown row 3 at 0, the front.
    texts_.clear();
    icons_.clear();
    endResetModel();
    return at;
}

void PControlModel::ClearColumns() {
    beginResetModel();
    captions_.clear();
    alignments_.clear();
    texts_.clear();
    icons_.clear();
    endResetModel();
}

void PControlModel::SetRows(std::vector<std::string> texts, std::vector<QIcon> icons) {
    beginResetModel();
    texts_ = std::move(texts);
    icons_ = std::move(icons);
    // Pads or cuts the texts to a full row for each icon, so Text and data cannot index past the
    // array.
    texts_.resize(icons_.size() * Width());
    endResetModel();
}

void PControlModel::ClearRows() {
    SetRows({}, {});
}

int PControlModel::InsertRow(int shown_row, const QIcon& icon) {
    int rows = rowCount();
    shown_row = std::clamp(shown_row, 0, rows);
    size_t stored = static_cast<size_t>(rows - shown_row);
    beginInsertRows({}, shown_row, shown_row);
    icons_.insert(icons_.begin() + static_cast<long>(stored), icon);
    texts_.insert(texts_.begin() + static_cast<long>(stored * Width()), Width(), std::string());
    endInsertRows();
    return shown_row;
}

bool PControlModel::SetText(int shown_row, int column, std::string_view text) {
    if (shown_row < 0 || shown_row >= rowCount() || column < 0 || column >= columnCount())
        return false;
    // With 3 rows of 4 columns, shown row 0, column 1 is stored row 2, so its text is at 2 * 4 + 1
    // = 9.
    texts_[Stored(shown_row) * Width() + static_cast<size_t>(column)] = std::string(text);
    QModelIndex at = index(shown_row, column);
    emit dataChanged(at, at);
    return true;
}

// The reference points into the row storage, so it is valid only until the rows change; out of
// range it names a shared empty string.
const std::string& PControlModel::Text(int shown_row, int column) const {
    static const std::string kNone;
    if (shown_row < 0 || shown_row >= rowCount() || column < 0 || column >= columnCount())
        return kNone;
    return texts_[Stored(shown_row) * Width() + static_cast<size_t>(column)];
}

// A table has no child rows, so a valid parent has none.
int PControlModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(icons_.size());
}

int PControlModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant PControlModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(Text(index.row(), index.column()));
        case Qt::DecorationRole:
            if (index.column() == 0)
                return icons_[Stored(index.row())];
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(alignments_[static_cast<size_t>(index.column())] |
                                       Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant PControlModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size())
        return {};
    if (role == Qt::DisplayRole)
        return captions_[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(alignments_[static_cast<size_t>(section)] | Qt::AlignVCenter);
    return {};
}

}  // namespace cv::pcontrol
