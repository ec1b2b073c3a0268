// The listing against a real Dovecot: a user whose password holds a space, a quote and a
// backslash logs in, and every cell of the list shows the right text, with Cyrillic headers in
// each encoding the program decodes. Listing never marks a message as read.
#include "dovecot_fixture.h"
#include "live_form.h"
#include "session/message_list_model.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const DovecotUser Bob{"bob", "p a\"ss\\w"};

std::vector<TestMessage> mailbox() {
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
    };
}

} // namespace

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

private:
    LiveForm* listed();
    std::unique_ptr<DovecotFixture> dovecot_;
    std::unique_ptr<LiveForm> form_;
};

void TestListingDovecot::initTestCase() {
    isolateUserDirs();
    dovecot_ = std::make_unique<DovecotFixture>(mailbox(), std::vector<DovecotUser>{Bob});
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
}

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
    QTest::newRow("utf-8 Q unwrapped") << 3 << " =D0=9F=D1=80 (fwd)"
                                       << " a@example.org"
                                       << " b@example.org"
                                       << " Wed, 3 Jan 2024 12:00:00 +0000";
    QTest::newRow("fetch and update: in a subject") << 4 << " Re: fetch update: the list"
                                                    << " c@example.org"
                                                    << " d@example.org"
                                                    << " Thu, 4 Jan 2024 13:00:00 +0000";
    QTest::newRow("folded subject") << 5 << " A long subject line"
                                    << " e@example.org"
                                    << " f@example.org"
                                    << " Fri, 5 Jan 2024 14:00:00 +0000";
    QTest::newRow("no subject, no date") << 6 << " "
                                         << " g@example.org"
                                         << " h@example.org"
                                         << " ";
    QTest::newRow("two words") << 7 << " Привет plain"
                               << " i@example.org"
                               << " j@example.org"
                               << " Sat, 6 Jan 2024 15:00:00 +0000";
}

void TestListingDovecot::everyCell() {
    QFETCH(int, number);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, date);
    LiveForm* f = listed();
    QVERIFY(f);
    MessageListModel& list = *f->form->mailList;
    QCOMPARE(list.count(), 7);
    const int row = number - 1;
    auto cell = [&](int column) { return list.index(row, column).data().toString(); };
    QCOMPARE(cell(0), QString::number(number));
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
    f.form->CheckBox2->setChecked(true);
    f.connectTo(fresh.host(), fresh.port(), "bob", QString::fromStdString(Bob.password));
    QVERIFY(f.waitListed());
    QCOMPARE(f.form->mailList->count(), 7);
    QCOMPARE(f.form->mailList->index(0, 2).data().toString(), QString());
    QVERIFY(f.form->Button3->isEnabled());
    // Nothing was marked as read by listing: messages 1 and 4 were stored unread.
    QCOMPARE(fresh.isSeen(1, Bob), std::optional<bool>(false));
    QCOMPARE(fresh.isSeen(4, Bob), std::optional<bool>(false));
    QCOMPARE(fresh.isSeen(2, Bob), std::optional<bool>(true));

    // And a full listing on the same server leaves them unread too.
    LiveForm g;
    g.connectTo(fresh.host(), fresh.port(), "bob", QString::fromStdString(Bob.password));
    QVERIFY(g.waitListed());
    QCOMPARE(g.form->mailList->index(3, 2).data().toString(),
             QString(" Re: fetch update: the list"));
    QCOMPARE(fresh.isSeen(1, Bob), std::optional<bool>(false));
    QCOMPARE(fresh.isSeen(4, Bob), std::optional<bool>(false));
}

void TestListingDovecot::wrongPassword() {
    LiveForm f;
    f.connectTo(dovecot_->host(), dovecot_->port(), "bob", "p a\"ss");
    QVERIFY(waitFor([&] { return f.prompts.count("warning") == 1; }, 20000));
    QCOMPARE(f.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    QCOMPARE(f.form->session().sessionState, SessionState::Offline);
    QVERIFY(f.form->Button1->isEnabled());
}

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

QTEST_MAIN(TestListingDovecot)
#include "tst_listing_dovecot.moc"
