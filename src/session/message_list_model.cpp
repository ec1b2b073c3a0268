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
    // No tip of its own: the list's hint shows, with the whole text of a cut-off cell above it
    // (MessageListTip).
    if (role != Qt::DisplayRole)
        return {};
    const auto& cells = rows_[std::size_t(index.row())].cells;
    if (std::size_t(index.column()) >= cells.size())
        return QString();
    return cells[std::size_t(index.column())];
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
    rows_.push_back({{caption}, {displayText(caption)}});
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
        std::vector<QString> cells;
        cells.reserve(row.size());
        for (const std::string& item : row)
            cells.push_back(displayText(item));
        rows_.push_back({std::move(row), std::move(cells)});
    }
    endInsertRows();
}

void MessageListModel::appendSubItemsToRows(std::vector<std::vector<QString>> texts) {
    const std::size_t rows = std::min(texts.size(), rows_.size());
    if (rows == 0)
        return;
    for (std::size_t i = 0; i < rows; ++i)
        for (auto& text : texts[i])
            rows_[i].cells.push_back(std::move(text));
    emit dataChanged(index(0, 0), index(int(rows) - 1, ColumnCount - 1));
}

const std::string* MessageListModel::subItem(int row, int i) const {
    const auto& items = rows_[std::size_t(row)].items;
    const std::size_t at = std::size_t(i) + 1;
    return at < items.size() ? &items[at] : nullptr;
}

std::uint64_t MessageListModel::uidOf(int row) const {
    return row >= 0 && std::size_t(row) < rows_.size() ? rows_[std::size_t(row)].uid : 0;
}

void MessageListModel::setUid(int row, std::uint64_t uid) {
    if (row >= 0 && std::size_t(row) < rows_.size())
        rows_[std::size_t(row)].uid = uid;
}

int MessageListModel::rowOfUid(std::uint64_t uid) const {
    if (uid == 0)
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].uid == uid)
            return int(i);
    return -1;
}
