/*
 * Holds the message list as two parallel stores, numbers_ and texts_, in which one index means the
 * same row. Rows arrive as a whole listing or at the end, often before their header texts, which
 * setTexts and setHeaders fill in later. Each change in the number of rows runs between a begin
 * and an end notice, so an attached view or sort proxy learns of it in step. Reading goes the
 * other way: data() builds a cell's QString only when asked, from views into the text store.
 */
#include "session/message_list_model.h"

#include <algorithm>

namespace {
const char* const Captions[MessageListModel::ColumnCount] = {"COUNT", "SIZE", "SUBJECT",
                                                             "FROM",  "TO",   "DATE"};

// A text as a QString of its own: the view may keep it longer than the rows stay.
QString owned(QStringView text) {
    // A view without data stays a null QString, which addRows later tells apart from a text that
    // is merely empty.
    return text.data() ? text.toString() : QString();
}

std::u16string_view unitsOf(const QString& text) {
    // QChar and char16_t share one 16-bit layout. The result only borrows the text, so the QString
    // must outlive its use.
    return {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())};
}
} // namespace

int MessageListModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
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
    const MessageNumbers& row = numbers_[std::size_t(index.row())];
    switch (index.column()) {
    case 0:
        return QString::number(row.number);
    case 1:
        return row.size == imap::NoSize ? QString() : QString::number(row.size);
    case 2:
    case 3:
    case 4:
    case 5:
        // Column 2 becomes field 0 and column 5 field 3, so the Field values must keep the order
        // of the columns.
        return owned(text(index.row(), HeaderTexts::Field(index.column() - FirstTextColumn)));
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
    // An empty list sends no reset, which would make the sort proxy sort again for nothing.
    if (numbers_.empty())
        return;
    beginResetModel();
    // Swapping with a temporary frees the memory; clear() on the vector would keep its capacity.
    std::vector<MessageNumbers>().swap(numbers_);
    texts_.reset();
    endResetModel();
}

void MessageListModel::replaceRows(std::vector<MessageNumbers> numbers, HeaderTexts texts) {
    // Every row has its place in the store, texts or none.
    if (texts.rows() < numbers.size())
        texts.addRows(numbers.size() - texts.rows());
    beginResetModel();
    numbers_ = std::move(numbers);
    texts_ = std::move(texts);
    endResetModel();
}

void MessageListModel::addRows(std::vector<MessageNumbers> rows) {
    if (rows.empty())
        return;
    // Taken before the append, as the old count is the first new row: with 10 rows and 3 more, the
    // notice names rows 10 to 12.
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    if (numbers_.empty())
        numbers_ = std::move(rows);
    else
        numbers_.insert(numbers_.end(), rows.begin(), rows.end());
    // Counted from numbers_, since `rows` may have been moved from by now.
    texts_.addRows(std::size_t(count() - first));
    endInsertRows();
}

void MessageListModel::addRows(std::vector<MessageRow> rows) {
    if (rows.empty())
        return;
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    numbers_.reserve(numbers_.size() + rows.size());
    texts_.addRows(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MessageRow& row = rows[i];
        numbers_.push_back({row.number, row.uid, row.size});
        const MessageHeaders& h = row.headers;
        // One text that isn't null sets all four; a row with none stays unset, so text() still
        // shows that its header hasn't come.
        if (!h.subject.isNull() || !h.from.isNull() || !h.to.isNull() || !h.date.isNull())
            texts_.set(std::size_t(first) + i, unitsOf(h.subject), unitsOf(h.from), unitsOf(h.to),
                       unitsOf(h.date));
    }
    endInsertRows();
}

void MessageListModel::setTexts(HeaderTexts texts) {
    const std::size_t rows = std::min(texts.rows(), numbers_.size());
    if (rows == 0)
        return;
    // Rows the new store has no place for keep their texts, copied over.
    if (texts.rows() < numbers_.size()) {
        // With 10 rows and a store of 4, six places are added and rows 4 to 9 are copied. This
        // must come before the move below, which discards the old store.
        const std::size_t from = texts.rows();
        texts.addRows(numbers_.size() - from);
        for (std::size_t i = from; i < numbers_.size(); ++i)
            if (texts_.isSet(i))
                texts.set(i, texts_.text(i, HeaderTexts::Subject),
                          texts_.text(i, HeaderTexts::From), texts_.text(i, HeaderTexts::To),
                          texts_.text(i, HeaderTexts::Date));
    }
    texts_ = std::move(texts);
    // Only rows that got new texts are announced, and only their text columns. The sort proxy
    // answers by dropping its keys and sorting again.
    emit dataChanged(index(0, FirstTextColumn), index(int(rows) - 1, ColumnCount - 1));
}

void MessageListModel::setHeaders(const std::vector<MessageHeaders>& headers) {
    const std::size_t rows = std::min(headers.size(), numbers_.size());
    if (rows == 0)
        return;
    HeaderTexts texts;
    texts.reset(rows);
    for (std::size_t i = 0; i < rows; ++i)
        texts.set(i, unitsOf(headers[i].subject), unitsOf(headers[i].from), unitsOf(headers[i].to),
                  unitsOf(headers[i].date));
    // Handing over a short store is fine: setTexts keeps the texts of the rows beyond it.
    setTexts(std::move(texts));
}

QStringView MessageListModel::text(int row, HeaderTexts::Field field) const {
    // The row isn't checked here, and the result points into texts_ without a copy.
    const std::u16string_view units = texts_.text(std::size_t(row), field);
    return {units.data(), qsizetype(units.size())};
}

MessageRow MessageListModel::row(int row) const {
    const MessageNumbers& n = numbers_[std::size_t(row)];
    return {n.number, n.uid, n.size,
            MessageHeaders{owned(text(row, HeaderTexts::Subject)),
                           owned(text(row, HeaderTexts::From)), owned(text(row, HeaderTexts::To)),
                           owned(text(row, HeaderTexts::Date))}};
}

int MessageListModel::rowOfUid(std::uint64_t uid) const {
    // Many rows may carry 0 for a missing UID, so a search for it would find an unrelated message.
    if (uid == 0)
        return -1;
    for (std::size_t i = 0; i < numbers_.size(); ++i)
        if (numbers_[i].uid == uid)
            return int(i);
    return -1;
}

std::size_t MessageListModel::bytes() const {
    // Capacity rather than size, so spare room left by growth counts too.
    return numbers_.capacity() * sizeof(MessageNumbers) + texts_.bytes();
}
