// The rows of the message list: a caption (COUNT) and the sub-items SIZE, SUBJECT, FROM, TO, DATE.
// Each cell is kept as the text it shows, made once as it comes in; the caption and SIZE are also
// kept as the bytes the size reply gave, which a download reads. A model, so that tens of
// thousands of rows stay cheap to show.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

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
    // Adds a row at the end and returns its index (0-based). Bytes show as displayText shows them.
    int addRow(const std::string& caption);
    // Rows built in one go, for a whole reply at once: the caption, then sub-items, as bytes.
    void addRows(std::vector<std::vector<std::string>> rows);
    // Sub-items as decoded text for the first rows at once (texts[i] goes to row i), with one
    // change notice.
    void appendSubItemsToRows(std::vector<std::vector<QString>> texts);
    int count() const { return int(rows_.size()); }
    // Sub-item i (0 = SIZE) as the bytes it came as, or nothing when the row has no such sub-item
    // in bytes (the decoded header cells are text only).
    const std::string* subItem(int row, int i) const;
    // The UID of the message in the row (0: none known); and the row of a UID, -1 when none.
    std::uint64_t uidOf(int row) const;
    void setUid(int row, std::uint64_t uid);
    int rowOfUid(std::uint64_t uid) const;

private:
    struct Row {
        std::vector<std::string> items; // the caption, then the sub-items that came as bytes
        std::vector<QString> cells;     // what each column shows, the caption first
        std::uint64_t uid = 0;          // the message's UID, 0 when the server gave none
    };
    std::vector<Row> rows_;
};
