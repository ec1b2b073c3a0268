// The rows of the message list: COUNT, SIZE, SUBJECT, FROM, TO and DATE. Each row is the message's
// number, UID and size as numbers, and its header texts as the list shows them, which all rows of
// a listing keep in one store (HeaderTexts); a cell's text is made when the view asks for it. The
// view reads them through the model, and the download reads a row's numbers, never a cell. A
// model, so that a hundred thousand rows stay cheap to hold and to show.
#pragma once

#include "imap/list_replies.h"
#include "session/header_texts.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

// The header texts of one row, as shown (decoded, single spaces for absent fields).
struct MessageHeaders {
    QString subject;
    QString from;
    QString to;
    QString date;
};

// What a row holds beside its texts.
struct MessageNumbers {
    std::int64_t number = 0;          // the message's sequence number, from 1
    std::uint64_t uid = 0;            // 0: the server gave none
    std::int64_t size = imap::NoSize; // RFC822.SIZE in bytes; NoSize when the reply gave none
};

// One message of the list as a value of its own: what a selection keeps, and rows handed in whole.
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
    // The column of each header text.
    static constexpr int FirstTextColumn = 2;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Every row goes, and the memory of their texts.
    void clear();
    // All rows at once, in place of the ones shown, with one change notice: a listing taken
    // again replaces the old one whole, never row by row through an empty list.
    void replaceRows(std::vector<MessageNumbers> numbers, HeaderTexts texts);
    // Adds rows at the end, with one change notice: rows from a listing, without texts, or rows
    // with their texts.
    void addRows(std::vector<MessageNumbers> rows);
    void addRows(std::vector<MessageRow> rows);
    // The header texts of the first rows at once (row i of `texts` goes to row i), with one change
    // notice; the store replaces the one the rows had, and rows it has none for keep theirs.
    void setTexts(HeaderTexts texts);
    // The same, from texts one by one (headers[i] goes to row i); texts beyond the rows are
    // dropped.
    void setHeaders(const std::vector<MessageHeaders>& headers);
    int count() const { return int(numbers_.size()); }
    // The numbers of a row; `row` must be below count().
    const MessageNumbers& numbers(int row) const { return numbers_[std::size_t(row)]; }
    // A header text of a row below count(), as the view shows it; the view holds until the rows
    // change. Empty without data (a null QString's) before the header reply has come.
    QStringView text(int row, HeaderTexts::Field field) const;
    // A row below count() as a value, its texts copied.
    MessageRow row(int row) const;
    // The row of a UID, -1 when none.
    int rowOfUid(std::uint64_t uid) const;
    // The memory the rows hold, in bytes.
    std::size_t bytes() const;

private:
    std::vector<MessageNumbers> numbers_;
    HeaderTexts texts_;
};
