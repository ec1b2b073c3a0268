// The rows of the message list: COUNT, SIZE, SUBJECT, FROM, TO and DATE. Each row is a record of
// the message's number, UID and size as numbers and its header texts as the list shows them; the
// view reads them through the model, and the download reads the record, never a cell. A model, so
// that tens of thousands of rows stay cheap to show.
#pragma once

#include "imap/list_replies.h"

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

// The header texts of one row, as shown (decoded, single spaces for absent fields).
struct MessageHeaders {
    QString subject;
    QString from;
    QString to;
    QString date;
};

// One message of the list.
struct MessageRow {
    std::int64_t number = 0;          // the message's sequence number, from 1
    std::uint64_t uid = 0;            // 0: the server gave none
    std::int64_t size = imap::NoSize; // RFC822.SIZE in bytes; NoSize when the reply gave none
    MessageHeaders headers;           // empty texts until the header reply has come
};

class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 6;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void clear();
    // All rows at once, in place of the ones shown, with one change notice: a listing taken
    // again replaces the old one whole, never row by row through an empty list.
    void replaceRows(std::vector<MessageRow> rows);
    // Adds rows at the end, with one change notice.
    void addRows(std::vector<MessageRow> rows);
    // The header texts of the first rows at once (headers[i] goes to row i), with one change
    // notice; texts beyond the rows are dropped.
    void setHeaders(std::vector<MessageHeaders> headers);
    int count() const { return int(rows_.size()); }
    // The record of a row; `row` must be below count().
    const MessageRow& row(int row) const { return rows_[std::size_t(row)]; }
    // The row of a UID, -1 when none.
    int rowOfUid(std::uint64_t uid) const;

private:
    std::vector<MessageRow> rows_;
};
