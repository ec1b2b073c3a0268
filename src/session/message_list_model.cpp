#include "session/message_list_model.h"

#include "session/display_text.h"

#include <algorithm>

namespace {
const char* const Captions[MessageListModel::ColumnCount] = {"COUNT", "SIZE", "SUBJECT",
                                                             "FROM",  "TO",   "DATE"};
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int MessageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const auto& cells = rows_[std::size_t(index.row())];
    if (std::size_t(index.column()) >= cells.size())
        return QString();
    return displayText(cells[std::size_t(index.column())]);
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Captions[section]);
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable; // never editable
}

void MessageListModel::clear() {
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int MessageListModel::addRow(const std::string& caption) {
    const int row = count();
    beginInsertRows({}, row, row);
    rows_.push_back({caption});
    endInsertRows();
    return row;
}

void MessageListModel::addRows(std::vector<std::vector<std::string>> rows) {
    if (rows.empty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (auto& row : rows) {
        if (row.empty())
            row.emplace_back();
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

void MessageListModel::appendSubItemsToRows(std::vector<std::vector<std::string>> texts) {
    const std::size_t rows = std::min(texts.size(), rows_.size());
    if (rows == 0)
        return;
    for (std::size_t i = 0; i < rows; ++i)
        for (auto& text : texts[i])
            rows_[i].push_back(std::move(text));
    emit dataChanged(index(0, 0), index(int(rows) - 1, ColumnCount - 1));
}

const std::string* MessageListModel::subItem(int row, int i) const {
    const auto& cells = rows_[std::size_t(row)];
    const std::size_t at = std::size_t(i) + 1;
    return at < cells.size() ? &cells[at] : nullptr;
}
