// The rows of the message list: a caption (COUNT) and the sub-items SIZE, SUBJECT, FROM, TO, DATE,
// each kept as Windows-1251 bytes and shown up to its first zero byte. A model, so that tens of
// thousands of rows stay cheap to show.
#pragma once

#include <QAbstractTableModel>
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
    // Adds a row at the end and returns its index (0-based).
    int addRow(const std::string& caption);
    // Rows built in one go, for a whole reply at once.
    void addRows(std::vector<std::vector<std::string>> rows);
    // Sub-items for the first rows at once (texts[i] goes to row i), with one change notice.
    void appendSubItemsToRows(std::vector<std::vector<std::string>> texts);
    int count() const { return int(rows_.size()); }
    // Sub-item i (0 = SIZE), or nothing when the row has fewer sub-items.
    const std::string* subItem(int row, int i) const;

private:
    // cells[0] is the caption, then the sub-items in order.
    std::vector<std::vector<std::string>> rows_;
};
