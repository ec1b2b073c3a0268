#include "session/message_sort.h"

#include "session/message_list_model.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr std::int64_t NoMoment = std::numeric_limits<std::int64_t>::min();

enum Column { Number = 0, Size = 1, Subject = 2, From = 3, To = 4, Date = 5 };

bool isDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Reads a Date field's value from left to right; comments and white space go between its parts.
struct DateReader {
    QStringView text;
    qsizetype at = 0;

    bool atEnd() const { return at >= text.size(); }
    QChar peek() const { return atEnd() ? QChar() : text[at]; }

    void skipSpace() {
        while (!atEnd()) {
            if (text[at].isSpace()) {
                ++at;
            } else if (text[at] == u'(') {
                int depth = 0;
                while (!atEnd()) {
                    const QChar c = text[at++];
                    if (c == u'\\')
                        ++at;
                    else if (c == u'(')
                        ++depth;
                    else if (c == u')' && --depth == 0)
                        break;
                }
            } else {
                return;
            }
        }
    }
    // A run of `least` to `most` digits and no more.
    std::optional<int> number(int least, int most) {
        const qsizetype start = at;
        int value = 0;
        while (!atEnd() && isDigit(text[at]) && at - start < most)
            value = value * 10 + (text[at++].unicode() - '0');
        if (at - start < least || isDigit(peek()))
            return std::nullopt;
        return value;
    }
    QStringView word() {
        const qsizetype start = at;
        while (!atEnd() && isLetter(text[at]))
            ++at;
        return text.sliced(start, at - start);
    }
    bool take(QChar c) {
        if (peek() != c)
            return false;
        ++at;
        return true;
    }
};

std::optional<int> monthOf(QStringView word) {
    static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3)
        return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (word.first(3).compare(QLatin1StringView(names[i]), Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    return std::nullopt;
}

// Minutes east of UTC of a zone given by name; the military letters are of no known meaning in
// mail and count as UTC.
std::optional<int> zoneOf(QStringView name) {
    struct Zone {
        const char* name;
        int minutes;
    };
    static const Zone zones[] = {{"UT", 0},        {"UTC", 0},       {"GMT", 0},
                                 {"Z", 0},         {"EST", -5 * 60}, {"EDT", -4 * 60},
                                 {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60},
                                 {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
    for (const Zone& zone : zones)
        if (name.compare(QLatin1StringView(zone.name), Qt::CaseInsensitive) == 0)
            return zone.minutes;
    if (name.size() == 1)
        return 0;
    return std::nullopt;
}

std::int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t(era) * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The user's language orders the words. The C locale (no language set) would order them by code
// points, capitals before small letters and accented letters after z: English stands in for it,
// whose order is the common one of most languages.
QLocale collationLocale() {
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
}

} // namespace

std::optional<std::int64_t> momentOfDate(QStringView text) {
    DateReader r{text};
    r.skipSpace();
    // The day's name, with or without its comma.
    if (isLetter(r.peek())) {
        if (r.word().size() < 3)
            return std::nullopt;
        r.skipSpace();
        r.take(u',');
        r.skipSpace();
    }
    const std::optional<int> day = r.number(1, 2);
    r.skipSpace();
    const std::optional<int> month = monthOf(r.word());
    r.skipSpace();
    const qsizetype yearStart = r.at;
    std::optional<int> year = r.number(2, 4);
    if (!day || !month || !year)
        return std::nullopt;
    // Two-digit years as the old form of the field means them; three digits count from 1900.
    if (r.at - yearStart == 2)
        *year += *year < 50 ? 2000 : 1900;
    else if (r.at - yearStart == 3)
        *year += 1900;
    if (*day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;
    r.skipSpace();
    const std::optional<int> hour = r.number(1, 2);
    if (!hour || !r.take(u':'))
        return std::nullopt;
    const std::optional<int> minute = r.number(2, 2);
    std::optional<int> second = 0;
    if (r.take(u':'))
        second = r.number(2, 2);
    if (!minute || !second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    r.skipSpace();
    int zone = 0;
    if (r.peek() == u'+' || r.peek() == u'-') {
        const bool west = r.peek() == u'-';
        ++r.at;
        const std::optional<int> hhmm = r.number(4, 4);
        if (!hhmm || *hhmm % 100 > 59)
            return std::nullopt;
        zone = (*hhmm / 100 * 60 + *hhmm % 100) * (west ? -1 : 1);
    } else if (isLetter(r.peek())) {
        const std::optional<int> named = zoneOf(r.word());
        if (!named)
            return std::nullopt;
        zone = *named;
    }
    // A field without a zone is read as UTC: it still names a moment near enough to sort by.
    return (daysFromCivil(*year, *month, *day) * 24 + *hour) * 3600 + *minute * 60 + *second -
           std::int64_t(zone) * 60;
}

MessageSortModel::MessageSortModel(MessageListModel& rows, QObject* parent)
    : QSortFilterProxyModel(parent), rows_(rows), collator_(collationLocale()) {
    // Case never orders words; accents do only between texts that are otherwise the same.
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    // The list is sorted again as a whole when its rows change, with keys made afresh, rather
    // than row by row against keys that no longer hold.
    setDynamicSortFilter(false);
    setSourceModel(&rows_);
    QObject::connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { rowsChanged(); });
    QObject::connect(&rows_, &QAbstractItemModel::rowsInserted, this, [this] { rowsChanged(); });
    QObject::connect(&rows_, &QAbstractItemModel::rowsRemoved, this, [this] { rowsChanged(); });
    QObject::connect(&rows_, &QAbstractItemModel::dataChanged, this, [this] { rowsChanged(); });
}

void MessageSortModel::rowsChanged() {
    keyColumn_ = -1;
    keys_.clear();
    // A new listing keeps the order the user chose.
    if (sortColumn() >= 0)
        sort(sortColumn(), sortOrder());
}

void MessageSortModel::sort(int column, Qt::SortOrder order) {
    if (column >= 0)
        makeKeys(column);
    QSortFilterProxyModel::sort(column, order);
}

void MessageSortModel::makeKeys(int column) const {
    const int count = rows_.count();
    if (keyColumn_ == column && std::size_t(count) == keys_.size())
        return;
    keys_.assign(std::size_t(count), 0);
    if (column >= Subject && column <= To) {
        // The texts are ordered once here, and each row's key is its text's place in that order
        // (alike texts sharing one): the proxy then compares numbers only.
        std::vector<QCollatorSortKey> texts;
        texts.reserve(std::size_t(count));
        const auto field = HeaderTexts::Field(column - MessageListModel::FirstTextColumn);
        for (int i = 0; i < count; ++i) {
            // The collator reads the text where the rows keep it, without a copy.
            const QStringView text = rows_.text(i, field);
            texts.push_back(collator_.sortKey(QString::fromRawData(text.data(), text.size())));
        }
        std::vector<int> order(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            order[std::size_t(i)] = i;
        std::sort(order.begin(), order.end(), [&texts](int a, int b) {
            return texts[std::size_t(a)].compare(texts[std::size_t(b)]) < 0;
        });
        std::int64_t place = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k > 0 &&
                texts[std::size_t(order[k - 1])].compare(texts[std::size_t(order[k])]) != 0)
                ++place;
            keys_[std::size_t(order[k])] = place;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const MessageNumbers& row = rows_.numbers(i);
            keys_[std::size_t(i)] =
                column == Number ? row.number
                : column == Size
                    ? row.size
                    : momentOfDate(rows_.text(i, HeaderTexts::Date)).value_or(NoMoment);
        }
    }
    keyColumn_ = column;
}

bool MessageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int column = left.column();
    makeKeys(column);
    const std::size_t l = std::size_t(left.row());
    const std::size_t r = std::size_t(right.row());
    const std::int64_t a = keys_[l];
    const std::int64_t b = keys_[r];
    // Descending, the proxy asks whether right < left. Rows alike keep the mailbox's order, and a
    // date that can't be read goes last, whichever way the list is sorted.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    if (column == Date && (a == NoMoment) != (b == NoMoment))
        return (a == NoMoment) != ascending;
    if (a != b)
        return a < b;
    return ascending ? l < r : l > r;
}
