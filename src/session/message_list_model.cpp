#include "session/message_list_model.h"

#include <algorithm>
#include <iterator>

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
    const MessageRow& row = rows_[std::size_t(index.row())];
    switch (index.column()) {
    case 0:
        return QString::number(row.number);
    case 1:
        return row.size == imap::NoSize ? QString() : QString::number(row.size);
    case 2:
        return row.headers.subject;
    case 3:
        return row.headers.from;
    case 4:
        return row.headers.to;
    case 5:
        return row.headers.date;
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Captions[section]);
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // A first click on a column sorts it from the smallest, whatever the style would choose.
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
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

void MessageListModel::replaceRows(std::vector<MessageRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void MessageListModel::addRows(std::vector<MessageRow> rows) {
    if (rows.empty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    if (rows_.empty())
        rows_ = std::move(rows);
    else
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
    endInsertRows();
}

void MessageListModel::setHeaders(std::vector<MessageHeaders> headers) {
    const std::size_t rows = std::min(headers.size(), rows_.size());
    if (rows == 0)
        return;
    for (std::size_t i = 0; i < rows; ++i)
        rows_[i].headers = std::move(headers[i]);
    emit dataChanged(index(0, 2), index(int(rows) - 1, ColumnCount - 1));
}

int MessageListModel::rowOfUid(std::uint64_t uid) const {
    if (uid == 0)
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].uid == uid)
            return int(i);
    return -1;
}
