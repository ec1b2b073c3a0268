// The message list as the user sorts it: a proxy over the rows that orders them by one column,
// reading the records rather than the texts shown (number and size as numbers, the header texts
// as the user's language orders words, the date by the moment it names). The keys of the column
// sorted by are made once per listing, each a number, so that sorting a long list costs
// comparisons of numbers only.
#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

class MessageListModel;

// The moment a Date field names, as seconds since 1970 UTC; none for a text that is no date.
// Takes the forms mail has carried: an optional day name, a two- or four-digit year, seconds
// optional, a numeric zone or an old zone name (UT, GMT, EST, ...), comments in parentheses.
std::optional<std::int64_t> momentOfDate(QStringView text);

class MessageSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit MessageSortModel(MessageListModel& rows, QObject* parent = nullptr);

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // Makes the keys of `column` for every row, unless they are there already.
    void makeKeys(int column) const;
    // The rows changed: the keys go, and the list is sorted again as the user had it.
    void rowsChanged();

    MessageListModel& rows_;
    QCollator collator_;
    mutable int keyColumn_ = -1; // the column the keys are of; -1: none are made
    // Per row: its number, its size, its date's moment (NoMoment: none) or its text's place
    // among the texts of the column.
    mutable std::vector<std::int64_t> keys_;
};
