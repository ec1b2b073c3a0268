// The listing against a real Dovecot: a user whose password holds a space, a quote and a
// backslash logs in, and every cell of the list shows the right text, with headers in UTF-8,
// Windows-1251, KOI8-R and the other charsets mail uses, as encoded words and as raw bytes.
// Listing never marks a message as read.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The C++ escapes stand for p a"ss\w. The fixture, the form and curlFetch all take the user from
// here, so a changed password stays the same on every side.
const DovecotUser Bob{"bob", "p a\"ss\\w"};

// A message's place in this vector is its number in the mailbox: entry 0 is message 1. The rows of
// everyCell_data and the numbers 1, 2 and 4 in shortHeaders depend on that order, so new messages
// belong at the end, with the count of 11 raised in both tests. The flag is true for a message
// stored unread, here messages 1 and 4.
std::vector<TestMessage> mailbox() {
    // The leading CRLF is the empty line that ends the header block, because each header line
    // before it already ends in CRLF.
    const std::string body = "\r\nHello.\r\n";
    return {
        {"Subject: =?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=\r\n"
         "From: =?windows-1251?B?yOLg7Q==?= <ivan@example.org>\r\n"
         "To: bob@example.org\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n" +
             body,
         true},
        {"Subject: =?koi8-r?B?8NLJ18XU?=\r\nFrom: =?koi8-r?B?6dfBzg==?= <ivan@example.org>\r\n"
         "To: =?windows-1251?B?yOLg7Q==?= <ivan@example.org>\r\n"
         "Date: Tue, 2 Jan 2024 11:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: =?utf-8?Q?=D0=9F=D1=80?= (fwd)\r\nFrom: a@example.org\r\n"
         "To: b@example.org\r\nDate: Wed, 3 Jan 2024 12:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: Re: fetch update: the list\r\nFrom: c@example.org\r\nTo: d@example.org\r\n"
         "Date: Thu, 4 Jan 2024 13:00:00 +0000\r\n" +
             body,
         true},
        {"Subject: A long\r\n subject line\r\nFrom: e@example.org\r\nTo: f@example.org\r\n"
         "Date: Fri, 5 Jan 2024 14:00:00 +0000\r\n" +
             body,
         false},
        {"From: g@example.org\r\nTo: h@example.org\r\n" + body, false},
        {"Subject: =?windows-1251?Q?=CF=F0?= =?windows-1251?Q?=E8=E2=E5=F2?= plain\r\n"
         "From: i@example.org\r\nTo: j@example.org\r\nDate: Sat, 6 Jan 2024 15:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: =?UTF-8?B?0J/RgNA=?= =?UTF-8?B?uNCy0LXRgg==?=\r\n"
         "From: =?utf-8?q?=F0=9F=93=A6_Delivery?= <parcel@example.org>\r\n"
         "To: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?= <taro@example.jp>\r\n"
         "Date: Sun, 7 Jan 2024 16:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: \xd0\x92\xd1\x81\xd1\x82\xd1\x80\xd0\xb5\xd1\x87\xd0\xb0 \xe2\x80\x94 "
         "\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd\r\n"
         "From: \xc8\xe2\xe0\xed <ivan@example.org>\r\n"
         "To: =?utf-8*ru?B?0J7RgtCy0LXRgg==?= <o@example.org>\r\n"
         "Date: Mon, 8 Jan 2024 17:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: =?GB2312?B?xOO6w8rAvec=?= =?Big5?B?pKSk5bT6uNU=?=\r\n"
         "From: =?KOI8-U?Q?=B7=D6=C1=CB?= <k@example.org>\r\n"
         "To: =?x-unknown?Q?Hello?= <u@example.org>\r\n"
         "Date: Tue, 9 Jan 2024 18:00:00 +0000\r\n" +
             body,
         false},
        {"Subject: =?ISO-8859-2?Q?=AF=F3=B3=E6?= =?utf-8?Q?a=FFb?=\r\n"
         "From: =?Shift_JIS?B?k/qWe4zq?= <j@example.jp>\r\n"
         "To: =?EUC-KR?B?vsiz58fPvLy/5A==?= <k@example.kr>\r\n"
         "Date: Wed, 10 Jan 2024 19:00:00 +0000\r\n" +
             body,
         false},
    };
}

} // namespace

// Qt Test runs the slots in the order they are declared, and everyCell once for each row of
// everyCell_data. everyCell and wrongPassword use the shared server; the other tests start their
// own, since they need unread flags nobody has touched or a different set of mailboxes.
class TestListingDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { dovecot_.reset(); }
    void everyCell_data();
    void everyCell();
    void shortHeaders();
    void wrongPassword();
    void emptyMailbox();
    void mailboxNotFoundOffersTheServersNames();

private:
    // The form stays owned by form_; callers only borrow the pointer.
    LiveForm* listed();
    std::unique_ptr<DovecotFixture> dovecot_;
    // Made by the first call of listed(), so that the rows of everyCell share one login and one
    // listing.
    std::unique_ptr<LiveForm> form_;
};

// The user directories are isolated before any LiveForm exists. A failed check here makes Qt Test
// skip the test functions, so they can count on a started server.
void TestListingDovecot::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(mailbox(), std::vector<DovecotUser>{Bob});
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
}

// The first call connects and waits for the list, and gives null if the list doesn't arrive. Later
// calls hand back the same form without connecting again.
LiveForm* TestListingDovecot::listed() {
    if (!form_) {
        form_ = std::make_unique<LiveForm>();
        form_->connectTo(dovecot_->host(), dovecot_->port(), "bob",
                         QString::fromStdString(Bob.password));
        if (!form_->waitListed())
            return nullptr;
    }
    return form_.get();
}

// Numbers count from 1, as in the mailbox. Each expected text starts with a space because the cell
// keeps what follows the header's colon: "Subject: x" is shown as " x".
void TestListingDovecot::everyCell_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("date");
    QTest::newRow("windows-1251 Q and B") << 1 << " Привет"
                                          << " Иван <ivan@example.org>"
                                          << " bob@example.org"
                                          << " Mon, 1 Jan 2024 10:00:00 +0000";
    QTest::newRow("koi8-r B") << 2 << " Привет"
                              << " Иван <ivan@example.org>"
                              << " Иван <ivan@example.org>"
                              << " Tue, 2 Jan 2024 11:00:00 +0000";
    QTest::newRow("utf-8 Q") << 3 << " Пр (fwd)"
                             << " a@example.org"
                             << " b@example.org"
                             << " Wed, 3 Jan 2024 12:00:00 +0000";
    // The subject holds the word "fetch", which is also the name of the server's reply, so a
    // search for that word must not mistake header text for the start of another message.
    QTest::newRow("fetch and update: in a subject") << 4 << " Re: fetch update: the list"
                                                    << " c@example.org"
                                                    << " d@example.org"
                                                    << " Thu, 4 Jan 2024 13:00:00 +0000";
    // Unfolding removes only the line break. The space that opened the second line stays and
    // separates "long" from "subject".
    QTest::newRow("folded subject") << 5 << " A long subject line"
                                    << " e@example.org"
                                    << " f@example.org"
                                    << " Fri, 5 Jan 2024 14:00:00 +0000";
    // A header that is missing gives a single space, not an empty cell; shortHeaders expects a
    // truly empty one.
    QTest::newRow("no subject, no date") << 6 << " "
                                         << " g@example.org"
                                         << " h@example.org"
                                         << " ";
    // The space between two adjacent encoded words is dropped, while the one before the plain word
    // is kept.
    QTest::newRow("two words") << 7 << " Привет plain"
                               << " i@example.org"
                               << " j@example.org"
                               << " Sat, 6 Jan 2024 15:00:00 +0000";
    // The first word of the subject ends in the middle of a character, so the bytes of adjacent
    // words of one charset have to be joined before they are converted.
    QTest::newRow("utf-8 split across words, emoji, ISO-2022-JP")
        << 8 << " Привет"
        << " 📦 Delivery <parcel@example.org>"
        << " こんにちは <taro@example.jp>"
        << " Sun, 7 Jan 2024 16:00:00 +0000";
    // The raw bytes of the subject are UTF-8 and those of From are Windows-1251, so the charset
    // has to be found for each field, not once for the message.
    QTest::newRow("raw UTF-8, raw Windows-1251, language suffix")
        << 9 << " Встреча — план"
        << " Иван <ivan@example.org>"
        << " Ответ <o@example.org>"
        << " Mon, 8 Jan 2024 17:00:00 +0000";
    // The two subject words have different charsets and still join without a space. A word in a
    // charset nobody knows is shown as it was sent.
    QTest::newRow("GB2312 and Big5, KOI8-U, unknown charset")
        << 10 << " 你好世界中文測試"
        << " Їжак <k@example.org>"
        << " =?x-unknown?Q?Hello?= <u@example.org>"
        << " Tue, 9 Jan 2024 18:00:00 +0000";
    // The byte FF can't occur in UTF-8. It becomes one U+FFFD, and the letters a and b around it
    // survive.
    QTest::newRow("ISO-8859-2 and an invalid byte, Shift_JIS, EUC-KR")
        << 11 << " Żółća\uFFFDb"
        << " 日本語 <j@example.jp>"
        << " 안녕하세요 <k@example.kr>"
        << " Wed, 10 Jan 2024 19:00:00 +0000";
}

void TestListingDovecot::everyCell() {
    QFETCH(int, number);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, date);
    LiveForm* f = listed();
    // Stops the row before the null pointer from a failed listing is used.
    QVERIFY(f);
    MessageListModel& list = *f->form->mailList;
    QCOMPARE(list.count(), 11);
    // The list counts from 0: message 1 is row 0.
    const int row = number - 1;
    auto cell = [&](int column) { return list.index(row, column).data().toString(); };
    QCOMPARE(cell(0), QString::number(number));
    // The size is checked against the length of the whole message as curl fetches it, a second
    // client that shares nothing with the program's own count.
    QCOMPARE(cell(1), QString::number(dovecot_->curlFetch(number, Bob).size()));
    QCOMPARE(cell(2), subject);
    QCOMPARE(cell(3), from);
    QCOMPARE(cell(4), to);
    QCOMPARE(cell(5), date);
}

void TestListingDovecot::shortHeaders() {
    // A fresh server: the first test's curl fetches marked messages as read.
    DovecotFixture fresh(mailbox(), {Bob});
    QString error;
    QVERIFY2(fresh.start(&error), qPrintable(error));
    LiveForm f;
    // Set before connecting, because the listing follows the login without another step by the
    // user.
    f.form->CheckBox2->setChecked(true);
    f.connectTo(fresh.host(), fresh.port(), "bob", QString::fromStdString(Bob.password));
    QVERIFY(f.waitListed());
    QCOMPARE(f.form->mailList->count(), 11);
    // Message 1 does have a subject, so the empty cell comes from the check box and not from the
    // message.
    QCOMPARE(f.form->mailList->index(0, 2).data().toString(), QString());
    QVERIFY(f.form->Button3->isEnabled());
    // Nothing was marked as read by listing: messages 1 and 4 were stored unread.
    QCOMPARE(fresh.isSeen(1, Bob), std::optional<bool>(false));
    // The comparison is with an optional that holds false, so an empty result fails the test
    // instead of passing for "unread".
    QCOMPARE(fresh.isSeen(4, Bob), std::optional<bool>(false));
    // Message 2 was stored as read. It shows that isSeen can answer true, which gives the false
    // answers their weight.
    QCOMPARE(fresh.isSeen(2, Bob), std::optional<bool>(true));

    // And a full listing on the same server leaves them unread too.
    LiveForm g;
    g.connectTo(fresh.host(), fresh.port(), "bob", QString::fromStdString(Bob.password));
    QVERIFY(g.waitListed());
    // Row 3 is message 4. Its subject proves that this time the headers were really requested, so
    // the checks below cover that request too.
    QCOMPARE(g.form->mailList->index(3, 2).data().toString(),
             QString(" Re: fetch update: the list"));
    QCOMPARE(fresh.isSeen(1, Bob), std::optional<bool>(false));
    QCOMPARE(fresh.isSeen(4, Bob), std::optional<bool>(false));
}

// The password sent is the right one cut off before its backslash, so a match on the beginning
// alone would let it in.
void TestListingDovecot::wrongPassword() {
    LiveForm f;
    f.connectTo(dovecot_->host(), dovecot_->port(), "bob", "p a\"ss");
    QVERIFY(waitFor([&] { return f.prompts.count("warning") == 1; }, 20000));
    // The whole log is compared, so a second box of any kind would fail the test as well.
    QCOMPARE(f.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    QCOMPARE(f.form->dialogue().step(), Dialogue::Step::Idle);
    QVERIFY(f.form->Button1->isEnabled());
}

// With no messages there are no rows to wait for, yet the dialogue must still reach its listed
// state, and without showing a box.
void TestListingDovecot::emptyMailbox() {
    DovecotFixture empty({}, {{"demo", "secret"}});
    QString error;
    QVERIFY2(empty.start(&error), qPrintable(error));
    LiveForm f;
    f.connectTo(empty.host(), empty.port(), "demo", "secret");
    QVERIFY(f.waitListed());
    QCOMPARE(f.form->Label1->text(), QString("messages: 0"));
    QCOMPARE(f.form->mailList->count(), 0);
    QVERIFY(f.prompts.shown.isEmpty());
}

// A mailbox that is not there: the box offers the names Dovecot lists (decoded from modified
// UTF-7, the \Noselect parent left out), and the one chosen is opened and listed.
void TestListingDovecot::mailboxNotFoundOffersTheServersNames() {
    const QString archive = QString::fromUtf8("Входящие/Архив");
    const std::string body = "\r\nHello.\r\n";
    DovecotFixture server(mailbox(), std::vector<DovecotUser>{Bob});
    // Added before the server starts. Its three messages, against eleven in the INBOX, tell below
    // which mailbox was opened.
    server.addMailbox(archive, {{"Subject: first\r\n" + body, false},
                                {"Subject: second\r\n" + body, false},
                                {"Subject: third\r\n" + body, false}});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    LiveForm f;
    // The answer is queued before connecting, because the box comes up while waitListed is still
    // waiting.
    f.prompts.inputAnswers << archive;
    f.connectTo(server.host(), server.port(), "bob", QString::fromStdString(Bob.password),
                "Nowhere");
    // This one wait covers the failed opening, the box with its answer and the listing of the
    // chosen mailbox.
    QVERIFY2(f.waitListed(), qPrintable(f.prompts.log().join("; ")));
    QCOMPARE(f.prompts.count("input"), 1);
    QVERIFY2(f.prompts.shown.first().text.contains("\rNot found: Nowhere ["),
             qPrintable(f.prompts.log().join("; ")));
    QVERIFY2(f.prompts.lastChoices.contains("INBOX"), qPrintable(f.prompts.lastChoices.join("|")));
    QVERIFY(f.prompts.lastChoices.contains(archive));
    // The list is searched for a whole entry, so the child's longer name, which begins with the
    // parent's, doesn't count as a match.
    QVERIFY(!f.prompts.lastChoices.contains(QString::fromUtf8("Входящие")));
    // The chosen name replaces "Nowhere" in the form's field.
    QCOMPARE(f.form->EditMB->text(), archive);
    QCOMPARE(f.form->mailList->count(), 3);
    QCOMPARE(f.form->dialogue().mailbox().messageCount, 3);
}

QTEST_MAIN(TestListingDovecot)
#include "tst_listing_dovecot.moc"
