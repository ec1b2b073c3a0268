// Sorting the message list by a click on a column's caption, on the real window: numbers and
// sizes as numbers, texts as the language orders words, dates by the moment they name; the
// selection, the message number and the download staying with the message, not with its place in
// the list; the save dialog's proposal; the message number of a running download.
#include "scripted_line.h"
#include "session/message_list_model.h"
#include "session/message_sort.h"
#include "session/screen.h"
#include "test_environment.h"

#include <QHeaderView>
#include <QStandardPaths>

using namespace scripted;

namespace {

struct Row {
    qint64 size;
    QString subject;
    QString from;
    QString date;
};

// The list as the user sees it, one column top to bottom.
QStringList shown(TForm1& form, int column) {
    QStringList texts;
    const QAbstractItemModel* model = form.mailListView1->model();
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, column).data().toString();
    return texts;
}

void clickCaption(TForm1& form, int column) {
    QHeaderView* header = form.mailListView1->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Rows for these messages (numbers from 1, UID 100 + number), with their header texts as the list
// holds them.
void fill(TForm1& form, const QList<Row>& rows) {
    std::vector<MessageRow> records;
    std::vector<MessageHeaders> headers;
    for (int i = 0; i < rows.size(); ++i) {
        records.push_back({i + 1, std::uint64_t(101 + i), rows[i].size, {}});
        headers.push_back({" " + rows[i].subject, " " + rows[i].from, " b", " " + rows[i].date});
    }
    form.mailList->clear();
    form.mailList->addRows(records);
    form.mailList->setHeaders(headers);
}

// The record of the row the view shows selected.
std::optional<MessageRow> selectedInView(TForm1& form) {
    const QModelIndexList rows = form.mailListView1->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return std::nullopt;
    return form.mailList->row(form.mailSort->mapToSource(rows.first()).row());
}

// A listing of messages of these sizes and subjects on the scripted line: message n has UID
// 200 + n.
void list(Line& w, const QList<Row>& rows) {
    w.form->CheckBox2->setChecked(false);
    w.connectAndAccept();
    w.socket.arrive(Greeting);
    w.answer("");
    w.answer("* " + std::to_string(rows.size()) +
             " EXISTS\r\n* OK [UIDVALIDITY 42] UIDs valid\r\n");
    std::string sizes;
    std::string headers;
    for (int i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        sizes += "* " + n + " FETCH (UID " + std::to_string(201 + i) + " RFC822.SIZE " +
                 std::to_string(rows[i].size) + ")\r\n";
        const std::string block = "Subject: " + rows[i].subject.toStdString() + "\r\n\r\n";
        headers += "* " + n + " FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" +
                   std::to_string(block.size()) + "}\r\n" + block + ")\r\n";
    }
    w.answer(sizes);
    w.answer(headers);
}

// Answers block requests for message `number` of UID `uid` until none is left unanswered.
void serveAll(Line& w, int number, std::uint64_t uid, std::size_t size) {
    const std::string message = messageOf(size);
    for (int turn = 0; turn < 1000 && !w.collect().isEmpty(); ++turn) {
        const BlockRequest r = w.pending.takeFirst();
        const std::string part = message.substr(std::size_t(r.offset), std::size_t(r.count));
        w.socket.arrive("* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) +
                        " BODY[]<" + std::to_string(r.offset) + "> {" +
                        std::to_string(part.size()) + "}\r\n" + part + ")\r\n" +
                        r.tag.toStdString() + " OK Fetch completed.\r\n");
    }
}

} // namespace

class TestListSort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateUserDirs(); }
    void sizeSortsAsNumbers();
    void numberSortsAsNumbers();
    void textIgnoresCaseAndAccents_data();
    void textIgnoresCaseAndAccents();
    void datesByTheMomentTheyName();
    void momentOfDate_data();
    void momentOfDate();
    void selectionFollowsTheMessage();
    void newListingKeepsTheOrder();
    void downloadTakesTheSelectedMessageAfterSorting();
    void saveDialogProposesTheSubjectInTheLastFolder();
    void messageNumberStaysTheDownloadsWhileItRuns();
    void noDownloadOfferedOffline();
};

void TestListSort::sizeSortsAsNumbers() {
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    fill(*f.form, {{100, "a", "", ""}, {9, "b", "", ""}, {2000, "c", "", ""}, {10, "d", "", ""}});
    QHeaderView* header = f.form->mailListView1->horizontalHeader();
    QCOMPARE(shown(*f.form, 1), QStringList({"100", "9", "2000", "10"}));

    clickCaption(*f.form, 1);
    // As text, 10 and 100 would come before 9.
    QCOMPARE(shown(*f.form, 1), QStringList({"9", "10", "100", "2000"}));
    QCOMPARE(shown(*f.form, 0), QStringList({"2", "4", "1", "3"}));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

    clickCaption(*f.form, 1);
    QCOMPARE(shown(*f.form, 1), QStringList({"2000", "100", "10", "9"}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The rows themselves stay in the mailbox's order: only the view is sorted.
    QCOMPARE(f.form->mailList->row(0).size, 100);
}

void TestListSort::numberSortsAsNumbers() {
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    std::vector<MessageRow> rows;
    for (const qint64 number : {9, 100, 10, 1})
        rows.push_back({number, 0, 5, {}});
    f.form->mailList->addRows(rows);
    clickCaption(*f.form, 0);
    QCOMPARE(shown(*f.form, 0), QStringList({"1", "9", "10", "100"}));
    clickCaption(*f.form, 0);
    QCOMPARE(shown(*f.form, 0), QStringList({"100", "10", "9", "1"}));
}

void TestListSort::textIgnoresCaseAndAccents_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("subject") << 2;
    QTest::newRow("from") << 3;
}

void TestListSort::textIgnoresCaseAndAccents() {
    QFETCH(int, column);
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    const QStringList words = {"Zebra", QStringLiteral("\u00e9mile"), "apple", "Eclair", "banana"};
    QList<Row> rows;
    for (const QString& word : words)
        rows << Row{1, column == 2 ? word : "x", column == 3 ? word : "x", ""};
    fill(*f.form, rows);
    clickCaption(*f.form, column);
    // By code points Eclair and Zebra would lead and émile come last; folding case alone would
    // still put émile after Zebra.
    QCOMPARE(shown(*f.form, column), QStringList({" apple", " banana", " Eclair",
                                                  QStringLiteral(" \u00e9mile"), " Zebra"}));
    clickCaption(*f.form, column);
    QCOMPARE(shown(*f.form, column), QStringList({" Zebra", QStringLiteral(" \u00e9mile"),
                                                  " Eclair", " banana", " apple"}));
}

void TestListSort::datesByTheMomentTheyName() {
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    fill(*f.form, {
                      {1, "1", "", "Mon, 1 Jan 2024 10:00:00 +0000"},  // 10:00 UTC
                      {1, "2", "", "Mon, 1 Jan 2024 11:30:00 +0200"},  // 09:30 UTC
                      {1, "3", "", "Sun, 31 Dec 2023 23:00:00 -0500"}, // 04:00 UTC on the 1st
                      {1, "4", "", "sometime last week"},              // no date
                      {1, "5", "", "1 Jan 2024 10:15 GMT"},            // 10:15 UTC
                      {1, "6", "", "Mon, 01 Jan 24 10:05:00 EST"},     // 15:05 UTC
                  });
    clickCaption(*f.form, 5);
    QCOMPARE(shown(*f.form, 0), QStringList({"3", "2", "1", "5", "6", "4"}));
    // The date that can't be read stays last the other way round too.
    clickCaption(*f.form, 5);
    QCOMPARE(shown(*f.form, 0), QStringList({"6", "5", "1", "2", "3", "4"}));
}

void TestListSort::momentOfDate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected"); // -1: none
    QTest::newRow("full") << " Thu, 17 Dec 2026 21:13:45 +0000" << qint64(1797542025);
    QTest::newRow("zone east") << "Thu, 17 Dec 2026 22:13:45 +0100" << qint64(1797542025);
    QTest::newRow("zone west, half hour")
        << "Thu, 17 Dec 2026 17:43:45 -0330" << qint64(1797542025);
    QTest::newRow("no day name, comment")
        << "17 Dec 2026 21:13:45 +0000 (UTC)" << qint64(1797542025);
    QTest::newRow("comment in front")
        << "(sent) Thu, 17 Dec 2026 21:13:45 GMT" << qint64(1797542025);
    QTest::newRow("PST") << "Thu, 17 Dec 2026 13:13:45 PST" << qint64(1797542025);
    QTest::newRow("no seconds") << "17 Dec 2026 21:13 +0000" << qint64(1797541980);
    QTest::newRow("no zone is UTC") << "17 Dec 2026 21:13:45" << qint64(1797542025);
    QTest::newRow("leap day") << "29 Feb 2024 00:00:00 +0000" << qint64(1709164800);
    QTest::newRow("two-digit year before 50") << "1 Jan 24 00:00:00 +0000" << qint64(1704067200);
    QTest::newRow("two-digit year from 50") << "1 Jan 99 00:00:00 +0000" << qint64(915148800);
    QTest::newRow("before 1970") << "1 Jan 1969 00:00:00 +0000" << qint64(-31536000);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("absent field") << " " << qint64(-1);
    QTest::newRow("words") << "yesterday" << qint64(-1);
    QTest::newRow("no such day") << "30 Feb 2024 00:00:00 +0000" << qint64(-1);
    QTest::newRow("no such month") << "1 Foo 2024 00:00:00 +0000" << qint64(-1);
    QTest::newRow("hour 24") << "1 Jan 2024 24:00:00 +0000" << qint64(-1);
    QTest::newRow("no time") << "1 Jan 2024" << qint64(-1);
    QTest::newRow("unknown zone") << "1 Jan 2024 00:00:00 XYZT" << qint64(-1);
    QTest::newRow("ISO form") << "2024-01-01T00:00:00Z" << qint64(-1);
}

void TestListSort::momentOfDate() {
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    const std::optional<std::int64_t> moment = ::momentOfDate(text);
    if (expected == -1)
        QVERIFY2(!moment, qPrintable(QString::number(moment.value_or(0))));
    else
        QCOMPARE(moment.value_or(-1), expected);
}

void TestListSort::selectionFollowsTheMessage() {
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    fill(*f.form, {{300, "c", "", ""}, {100, "a", "", ""}, {200, "b", "", ""}});
    f.form->mailListView1->selectRow(0); // message 1, 300 bytes
    f.form->mailListView1Click();
    QCOMPARE(f.form->Label_Message->text(), QString("1"));

    clickCaption(*f.form, 1);
    QCOMPARE(shown(*f.form, 1), QStringList({"100", "200", "300"}));
    // The selection moved down with its message; the number is the message's, not the row's.
    QCOMPARE(f.form->mailListView1->selectionModel()->selectedRows().first().row(), 2);
    QCOMPARE(selectedInView(*f.form)->uid, 101u);
    QCOMPARE(f.form->Label_Message->text(), QString("1"));
    QCOMPARE(f.form->messageList().selected()->uid, 101u);

    // A click on the top row now selects the smallest message, message 2.
    f.form->mailListView1->selectRow(0);
    f.form->mailListView1Click();
    QCOMPARE(f.form->Label_Message->text(), QString("2"));
    QCOMPARE(f.form->messageList().selected()->size, 100);
    // And a key let go on the list reads the same.
    f.form->mailListView1->selectRow(1);
    f.form->mailListView1KeyDown();
    QCOMPARE(f.form->Label_Message->text(), QString("3"));
    QCOMPARE(f.form->messageList().selected()->uid, 103u);
}

void TestListSort::newListingKeepsTheOrder() {
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    fill(*f.form, {{3, "c", "", ""}, {1, "a", "", ""}});
    clickCaption(*f.form, 1);
    clickCaption(*f.form, 1);
    QCOMPARE(shown(*f.form, 1), QStringList({"3", "1"}));
    // Another listing, the sizes first and then the headers, each in its own notice.
    f.form->mailList->clear();
    f.form->mailList->addRows({{1, 1, 5, {}}, {2, 2, 50, {}}, {3, 3, 7, {}}});
    QCOMPARE(shown(*f.form, 1), QStringList({"50", "7", "5"}));
    clickCaption(*f.form, 2);
    f.form->mailList->setHeaders({{" z", {}, {}, {}}, {" x", {}, {}, {}}, {" y", {}, {}, {}}});
    QCOMPARE(shown(*f.form, 2), QStringList({" x", " y", " z"}));
    QCOMPARE(f.form->mailListView1->horizontalHeader()->sortIndicatorSection(), 2);
}

void TestListSort::downloadTakesTheSelectedMessageAfterSorting() {
    Line w;
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    list(w, {{30000, "big", "", ""}, {9000, "small", "", ""}, {20000, "middle", "", ""}});
    QCOMPARE(w.form->mailList->count(), 3);
    clickCaption(*w.form, 1);
    QCOMPARE(shown(*w.form, 2), QStringList({" small", " middle", " big"}));
    w.sentNow();

    // The top row after sorting is message 2, UID 202.
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    QCOMPARE(w.form->Label_Message->text(), QString("2"));
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    w.form->Button3->click();
    QCOMPARE(w.prompts.log(), QStringList{"save: "});
    const QStringList sent = w.socket.sentLines();
    QVERIFY(!sent.isEmpty());
    QVERIFY2(QRegularExpression(R"(^bb\d+ UID FETCH 202 BODY\[\]<0\.9000>$)")
                 .match(sent.first())
                 .hasMatch(),
             qPrintable(sent.join(" | ")));
    QVERIFY(w.prompts.lastSaveFileName.endsWith("/small"));
    QVERIFY(w.form->blockLoop().isRunning());
}

void TestListSort::saveDialogProposesTheSubjectInTheLastFolder() {
    Line w;
    list(w, {{30000, "Invoice 11/2024: paid?", "", ""}, {9000, "", "", ""}});
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        downloads = QDir::homePath();
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << std::nullopt; // cancelled: no folder is learnt
    w.form->Button3->click();
    QCOMPARE(w.prompts.lastSaveFileName, QDir(downloads).filePath("Invoice 11_2024_ paid_"));
    // The filters stay as they were.
    QCOMPARE(w.prompts.lastSaveFilters,
             QStringList({"msg (*.msg)", "b64 (*.b64)", "txt (*.txt)", "*.* (*)"}));

    w.form->mailListView1->selectRow(1);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    w.form->Button3->click();
    // No subject: the number names the file.
    QCOMPARE(w.prompts.lastSaveFileName, QDir(downloads).filePath("message 2"));
    QVERIFY(w.form->blockLoop().isRunning());
    serveAll(w, 2, 202, 9000);
    QVERIFY(!w.form->blockLoop().isRunning());
    QCOMPARE(w.onDisk().size(), 9000);

    // The next dialog opens in the folder the last file was saved in.
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << std::nullopt;
    w.form->Button3->click();
    QCOMPARE(w.prompts.lastSaveFileName, w.dir.filePath("Invoice 11_2024_ paid_"));
}

void TestListSort::messageNumberStaysTheDownloadsWhileItRuns() {
    Line w;
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    list(w, {{30000, "a", "", ""}, {9000, "b", "", ""}, {20000, "c", "", ""}});
    w.form->mailListView1->selectRow(2);
    w.form->mailListView1Click();
    w.prompts.saveAnswers << SaveChoice{w.path, 4};
    w.form->Button3->click();
    QVERIFY(w.form->blockLoop().isRunning());
    QCOMPARE(w.form->Label_Message->text(), QString("3"));

    // Another row clicked, and the list sorted, while it runs: the number stays message 3's.
    w.form->mailListView1->selectRow(0);
    w.form->mailListView1Click();
    w.form->mailListView1KeyDown();
    QCOMPARE(w.form->Label_Message->text(), QString("3"));
    clickCaption(*w.form, 1);
    clickCaption(*w.form, 1);
    QCOMPARE(shown(*w.form, 0), QStringList({"1", "3", "2"}));
    QCOMPARE(w.form->Label_Message->text(), QString("3"));
    QCOMPARE(w.form->messageList().selected()->uid, 203u);

    // Once it is complete, the row the list shows selected is the selection: the next download
    // takes message 1.
    serveAll(w, 3, 203, 20000);
    QVERIFY(!w.form->blockLoop().isRunning());
    QCOMPARE(w.onDisk().size(), 20000);
    QCOMPARE(selectedInView(*w.form)->uid, 201u);
    QCOMPARE(w.form->Label_Message->text(), QString("1"));
    QCOMPARE(w.form->messageList().selected()->uid, 201u);
}

void TestListSort::noDownloadOfferedOffline() {
    FormFixture f;
    fill(*f.form, {{300, "c", "", ""}, {100, "a", "", ""}});
    f.form->mailListView1->selectRow(1);
    f.form->mailListView1KeyDown();
    f.form->mailListView1Click();
    QCOMPARE(f.form->Label_Message->text(), QString("2"));
    QVERIFY(!f.form->Button3->isEnabled());
    QVERIFY(!f.form->engine().screen().isEnabled(Screen::Command::Download));
}

QTEST_MAIN(TestListSort)
#include "tst_list_sort.moc"
