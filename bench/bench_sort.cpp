// Sorting the message list: 100,000 rows sorted by each column through the list's own sort model,
// as a click on a caption does, once with its keys made (the first click after a listing) and
// once the other way (the second click). Beside each, in the same run: making the same keys, and
// std::sort of those keys alone, which is the least any sort by them can cost; and a plain
// QSortFilterProxyModel sorting one text column by the texts shown, as a list without keys would.
// Prints figures; passes or fails nothing.
//
// Needs no server. See bench/README.md.
#include "bench_support.h"
#include "session/message_list_model.h"
#include "session/message_sort.h"

#include <QCollator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Rows = 100000;
constexpr int Repetitions = 5;
constexpr double GoalMs = 1000.0; // a click sorts 100,000 rows well within this

const char* const Captions[MessageListModel::ColumnCount] = {"COUNT", "SIZE", "SUBJECT",
                                                             "FROM",  "TO",   "DATE"};

// Rows as a mailbox gives them: sizes from a few hundred bytes to megabytes, subjects and names in
// several scripts and cases, dates over two years in several zones and forms, a few unreadable.
std::vector<MessageRow> mailbox() {
    static const char* const words[] = {"report", "Invoice", "meeting", "Отчёт",   "встреча",
                                        "Renée",  "été",     "ZEBRA",   "archive", "Über",
                                        "plan",   "счёт",    "Q3",      "draft",   "Ärger"};
    static const char* const names[] = {
        "Anna Smirnova <anna@example.ru>",     "ivan.petrov@example.ru",
        "Émile Zola <emile@example.fr>",       "Team <team@example.org>",
        "\"Bench, Test\" <bench@example.org>", "Ольга <olga@example.ru>"};
    static const char* const zones[] = {"+0000", "+0300", "-0500", "+0530", "GMT", "PST"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::mt19937 random(20261217);
    std::vector<MessageRow> rows;
    rows.reserve(Rows);
    for (int i = 0; i < Rows; ++i) {
        MessageRow row;
        row.number = i + 1;
        row.uid = std::uint64_t(1000 + i);
        row.size = std::int64_t(300 + random() % 5000000);
        QString subject = QStringLiteral(" ");
        for (int w = 0, n = 1 + int(random() % 6); w < n; ++w)
            subject += QString::fromUtf8(words[random() % std::size(words)]) + u' ';
        row.headers.subject = subject + QString::number(random() % 1000);
        row.headers.from = u' ' + QString::fromUtf8(names[random() % std::size(names)]);
        row.headers.to = u' ' + QString::fromUtf8(names[random() % std::size(names)]);
        if (random() % 200 == 0) {
            row.headers.date = QStringLiteral(" sometime");
        } else {
            char date[64];
            std::snprintf(date, sizeof date, " %s%u %s %u %02u:%02u:%02u %s",
                          random() % 2 ? "Tue, " : "", unsigned(1 + random() % 28),
                          months[random() % 12], unsigned(2024 + random() % 2),
                          unsigned(random() % 24), unsigned(random() % 60), unsigned(random() % 60),
                          zones[random() % std::size(zones)]);
            row.headers.date = QString::fromLatin1(date);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    std::vector<double> first, again, keys, stdSort;
};

// The keys of a column as the sort model makes them, made and sorted alone.
void peer(const MessageListModel& rows, int column, Figures& out) {
    QElapsedTimer timer;
    if (column >= 2 && column <= 4) {
        QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English)
                                                              : QLocale());
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        timer.start();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(Rows);
        const auto field = HeaderTexts::Field(column - MessageListModel::FirstTextColumn);
        for (int i = 0; i < rows.count(); ++i) {
            const QStringView text = rows.text(i, field);
            keys.push_back(collator.sortKey(QString::fromRawData(text.data(), text.size())));
        }
        out.keys.push_back(msSince(timer));
        timer.start();
        std::sort(
            keys.begin(), keys.end(),
            [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b) < 0; });
        out.stdSort.push_back(msSince(timer));
        return;
    }
    timer.start();
    std::vector<std::int64_t> keys;
    keys.reserve(Rows);
    for (int i = 0; i < rows.count(); ++i) {
        const MessageNumbers& row = rows.numbers(i);
        keys.push_back(column == 0 ? row.number
                       : column == 1
                           ? row.size
                           : momentOfDate(rows.text(i, HeaderTexts::Date)).value_or(INT64_MIN));
    }
    out.keys.push_back(msSince(timer));
    timer.start();
    std::sort(keys.begin(), keys.end());
    out.stdSort.push_back(msSince(timer));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MessageListModel rows;
    rows.addRows(mailbox());
    std::printf("%d rows, locale %s, best of %d runs as medians (ms)\n\n", rows.count(),
                qPrintable(QLocale().name()), Repetitions);

    std::printf("%-8s %12s %12s | %10s %10s %12s\n", "column", "first click", "second click",
                "keys alone", "std::sort", "first/peer");
    double slowest = 0;
    for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
        Figures f;
        for (int run = 0; run < Repetitions; ++run) {
            MessageSortModel model(rows);
            QElapsedTimer timer;
            timer.start();
            model.sort(column, Qt::AscendingOrder);
            f.first.push_back(msSince(timer));
            timer.start();
            model.sort(column, Qt::DescendingOrder);
            f.again.push_back(msSince(timer));
            peer(rows, column, f);
        }
        const double first = median(f.first);
        const double peerMs = median(f.keys) + median(f.stdSort);
        slowest = std::max({slowest, first, median(f.again)});
        std::printf("%-8s %12.1f %12.1f | %10.1f %10.1f %12.2f\n", Captions[column], first,
                    median(f.again), median(f.keys), median(f.stdSort), first / peerMs);
    }

    // A proxy without keys: every comparison reads two cells' texts and compares them as the
    // locale does.
    std::vector<double> plain;
    for (int run = 0; run < 3; ++run) {
        QSortFilterProxyModel model;
        model.setSortLocaleAware(true);
        model.setSourceModel(&rows);
        QElapsedTimer timer;
        timer.start();
        model.sort(2, Qt::AscendingOrder);
        plain.push_back(msSince(timer));
    }
    std::printf("\nSUBJECT through a plain QSortFilterProxyModel by the shown text: %.1f ms\n",
                median(plain));

    // What the view pays for a text: data() of every text cell, the list's texts kept as UTF-16;
    // beside it the same texts made from UTF-8 bytes, as a store of UTF-8 would make each one.
    std::vector<std::string> utf8;
    std::size_t utf8Bytes = 0;
    std::size_t utf16Bytes = 0;
    for (int i = 0; i < rows.count(); ++i)
        for (int column = 2; column < MessageListModel::ColumnCount; ++column) {
            const QString text = rows.data(rows.index(i, column), Qt::DisplayRole).toString();
            utf8.push_back(text.toStdString());
            utf8Bytes += utf8.back().size();
            utf16Bytes += std::size_t(text.size()) * 2;
        }
    std::vector<double> fromStore, fromUtf8;
    for (int run = 0; run < Repetitions; ++run) {
        qsizetype units = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rows.count(); ++i)
            for (int column = 2; column < MessageListModel::ColumnCount; ++column)
                units += rows.data(rows.index(i, column), Qt::DisplayRole).toString().size();
        fromStore.push_back(msSince(timer));
        timer.start();
        for (const std::string& text : utf8)
            units -= QString::fromUtf8(text.data(), qsizetype(text.size())).size();
        fromUtf8.push_back(msSince(timer));
        if (units != 0)
            std::printf("the texts differ\n");
    }
    std::printf("data() of all %zu text cells: %.1f ms from the UTF-16 store (%zu bytes of "
                "texts); QString::fromUtf8 of the same texts alone: %.1f ms (%zu bytes)\n",
                utf8.size(), median(fromStore), utf16Bytes, median(fromUtf8), utf8Bytes);
    std::printf("slowest click: %.1f ms (goal: below %.0f ms)\n", slowest, GoalMs);
    return 0;
}
