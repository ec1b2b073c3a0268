// The session dialogue as it reads on the wire: the server's lines go in through a scripted
// socket, and every line the program sends is compared. Each step is taken the moment its reply is
// complete; the ticks of Timer2, called by hand after each reply, must change nothing.
#include "app/progress_bar.h"
#include "form_fixture.h"
#include "session/dialogue.h"
#include "session/message_list.h"
#include "session/message_list_model.h"
#include "test_environment.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

namespace {

// Advertises LITERAL+, yet the login that answers this greeting still carries its arguments as
// quoted strings.
const std::string Greeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot (Debian) ready.\r\n";

// A form on a scripted socket with the connect fields already filled in. A test that needs another
// mailbox or option sets it on the form before connecting.
struct Wire : FormFixture {
    Wire() {
        form->Edit2->setText("127.0.0.1");
        form->logEdit4->setText("bob");
        // The password holds a space, a double quote and a backslash. The space needs a quoted
        // string, and the other two need a backslash before them inside one.
        form->passEdit5->setText("p a\"ss\\w");
    }
    // Runs the timer's handler directly, so a test decides when a tick happens and doesn't wait
    // for the real interval.
    void tick() {
        form->guarded([this] { form->dialogue().Timer2Timer(); });
    }
    // A reply arrives whole and is acted on at once; two ticks after it add nothing.
    void reply(const std::string& bytes) {
        // Anything the two ticks sent would land in the same buffer as the answer to the reply, so
        // a repeated command shows up in the caller's next sentNow().
        socket.arrive(bytes);
        tick();
        tick();
    }
    // Returns the lines sent since the previous call and empties the buffer. Tests also call it
    // just to discard commands they don't check, so that the next comparison starts clean.
    QStringList sentNow() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }
    Dialogue::Step state() { return form->dialogue().step(); }
    // Up to the end of the SELECT reply for a mailbox of n messages (tags bb2 and bb3).
    void selectWith(int n) {
        // With EditMB left alone the mailbox selected is INBOX. Options that change the listing,
        // such as CheckBox2, are set before this call, because the SELECT reply already starts the
        // listing.
        connectAndAccept();
        reply(Greeting);
        reply("bb2 OK Logged in\r\n");
        reply("* FLAGS (\\Seen)\r\n* " + std::to_string(n) +
              " EXISTS\r\n* 0 RECENT\r\n"
              "bb3 OK [READ-WRITE] Select completed.\r\n");
        // The buffer holds the LOGIN and SELECT lines too, and the filter keeps just the size
        // request. Taking it here empties the buffer, so later checks see only what comes after
        // the SELECT reply.
        sizeRequests = sentNow().filter("RFC822.SIZE");
    }
    QStringList sizeRequests; // what the SELECT reply set off
};

// Builds one FETCH answer with the header block as a literal. The length in braces counts the
// bytes of the block, its closing blank line included: "Subject: one\r\n\r\n" gives {16}. The
// flags text stands in front of BODY and must bring its own trailing space.
std::string headerFetch(int n, const std::string& block, const std::string& flags = "") {
    return "* " + std::to_string(n) + " FETCH (" + flags +
           "BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] {" + std::to_string(block.size()) + "}\r\n" +
           block + ")\r\n";
}

// Rows count from 0, so message 1 is row 0. The columns checked below are number, size, subject,
// sender, recipient and date, from 0 to 5.
QString cell(TForm1& form, int row, int column) {
    return form.mailList->index(row, column).data().toString();
}

} // namespace

// Each test builds its own Wire, so the tags start again at bb2 and no mailbox or list carries
// over from one test to the next. A slot ending in _data feeds its rows to the slot of the same
// name without the ending.
class TestDialogue : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so it has run before a Wire creates a form.
    void initTestCase() { isolateUserDirs(); }
    void greetingLeadsToQuotedLogin();
    void loginWithLineBreakNeverLeaves();
    void replyInPiecesIsActedOnOnceComplete();
    void listingReplySplitAnywhere();
    void listReplyReadAsItArrives_data();
    void listReplyReadAsItArrives();
    void loginRefused_data();
    void loginRefused();
    void untaggedLineBeforeTaggedOk();
    void countFromExistsThenSizeRequest();
    void selectRefusedThenInbox();
    void refusedSelectOffersTheServersMailboxes_data();
    void refusedSelectOffersTheServersMailboxes();
    void inboxRefusedAndCancelledCloses();
    void mailboxNameBeyondAscii();
    void mailboxNameInAnyScript_data();
    void mailboxNameInAnyScript();
    void shortHeaders();
    void emptyMailbox();
    void fullListing();
    void unfinishedDownloadOffersResume();
    void tickWithoutReplySendsNothing();
    void listRefusedIsReported();
    void refusalWordsAreMadeSafe();
};

void TestDialogue::greetingLeadsToQuotedLogin() {
    Wire w;
    w.connectAndAccept();
    // What LOGIN sends is what the edits held at connect, not what they hold now.
    w.form->passEdit5->setText("changed");
    w.reply(Greeting);
    // On the wire the password reads "p a\"ss\\w": the quote and the backslash are each escaped
    // once, and the C++ literal doubles that again.
    QCOMPARE(w.sentNow(), QStringList{"bb2 LOGIN \"bob\" \"p a\\\"ss\\\\w\""});
    QCOMPARE(w.state(), Dialogue::Step::LoginSent);
}

void TestDialogue::loginWithLineBreakNeverLeaves() {
    Wire w;
    w.connectAndAccept();
    // However a line break got into the line's login, it never reaches the wire.
    w.form->connection().useLogin("bob", SecureBytes("secret\r\nbb9 DELETE INBOX"));
    w.reply(Greeting);
    // The raw buffer is checked, not sentLines(), so even an unfinished piece of the LOGIN command
    // would fail the test.
    QVERIFY(w.socket.sent.empty());
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QCOMPARE(w.prompts.log(), QStringList{"warning: The user name and the password must not "
                                          "contain line breaks or zero characters"});
}

void TestDialogue::replyInPiecesIsActedOnOnceComplete() {
    Wire w;
    w.connectAndAccept();
    // These pieces go in through arrive() without ticks, so it is the arriving data alone that
    // moves the dialogue on.
    w.socket.arrive("* OK [CAPABILITY IMAP4rev1] Dov");
    QVERIFY(w.socket.sent.empty());
    w.socket.arrive("ecot ready.\r\n");
    QCOMPARE(w.sentNow().size(), 1);
    // The tag and the OK are already there, but without the CRLF the line isn't complete, so the
    // step stays at LoginSent and no SELECT goes out.
    w.socket.arrive("bb2 OK Log");
    QVERIFY(w.socket.sent.empty());
    QCOMPARE(w.state(), Dialogue::Step::LoginSent);
    w.socket.arrive("ged in\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb3 SELECT \"INBOX\""});
}

void TestDialogue::listingReplySplitAnywhere() {
    // The whole exchange after the greeting, in one stream: wherever a read ends, each command
    // goes out once its reply is whole, and the list is the same.
    const std::string select = "* FLAGS (\\Seen)\r\n* 2 EXISTS\r\n"
                               "bb3 OK [READ-WRITE] Select completed.\r\n";
    const std::string sizes =
        "* 1 FETCH (RFC822.SIZE 120)\r\n* 2 FETCH (RFC822.SIZE 3456)\r\nbb4 OK done\r\n";
    const std::string headers = headerFetch(1, "Subject: one\r\n\r\n") +
                                headerFetch(2, "Subject: two\r\n\r\n") + "bb5 OK done\r\n";
    const std::string stream = select + sizes + headers;
    // Each cut gets a fresh connection, and the cuts cover every position inside the stream,
    // including those within a CRLF, a tag or a literal.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        Wire w;
        w.connectAndAccept();
        w.reply(Greeting);
        w.reply("bb2 OK Logged in\r\n");
        w.sentNow();
        QStringList sent;
        // A server answers each command only once it has it: the stream goes in as far as the
        // commands sent so far allow, cut at `cut` once.
        std::size_t fed = 0;
        // Where each reply ends in the stream, indexed by the number of commands sent since the
        // SELECT: with none sent only the SELECT reply may arrive, after bb4 the sizes as well,
        // after bb5 everything.
        const std::size_t ends[] = {select.size(), select.size() + sizes.size(), stream.size()};
        // Three rounds feed the three replies, and a cut inside one of them adds a fourth. The
        // limit of 8 ends the loop when an expected command doesn't come; the comparison of fed
        // with the stream size then fails.
        for (int round = 0; round < 8 && fed < stream.size(); ++round) {
            const std::size_t allowed = ends[std::min<std::size_t>(sent.size(), 2)];
            std::size_t upTo = allowed;
            // The SELECT reply is 68 bytes long. A cut at 10 feeds bytes 0 to 10 and then 10 to
            // 68. A cut at 68 falls on the end of the reply, so it splits nothing and the rounds
            // stay at three.
            if (fed < cut && cut < allowed)
                upTo = cut;
            w.socket.arrive(stream.substr(fed, upTo - fed));
            fed = upTo;
            sent += w.sentNow();
        }
        QCOMPARE(fed, stream.size());
        QCOMPARE(sent,
                 (QStringList{"bb4 FETCH 1:2 (UID RFC822.SIZE)",
                              "bb5 FETCH 1:2 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]"}));
        QCOMPARE(w.state(), Dialogue::Step::Listed);
        QCOMPARE(cell(*w.form, 1, 1), QString("3456"));
        // A header cell starts with a space before the value, so the expected text is " two".
        QCOMPARE(cell(*w.form, 1, 2), QString(" two"));
        QVERIFY(!w.form->Timer2->isActive());
    }
}

void TestDialogue::listReplyReadAsItArrives_data() {
    QTest::addColumn<int>("piece"); // bytes a read; 0: each reply in one read
    QTest::newRow("one byte a read") << 1;
    QTest::newRow("seven bytes a read") << 7;
    QTest::newRow("whole") << 0;
}

// The list replies go to the list as they arrive: the dialogue keeps no copy of them, whatever
// the reads, and the list is the same.
void TestDialogue::listReplyReadAsItArrives() {
    QFETCH(int, piece);
    constexpr int Count = 30;
    Wire w;
    w.selectWith(Count);
    w.tick();
    w.sentNow();
    const auto arrive = [&](const std::string& reply) {
        // A piece of 0 makes the step as long as the reply, so the loop runs once. Otherwise
        // substr() shortens the last piece to what is left.
        const std::size_t length = piece > 0 ? std::size_t(piece) : reply.size();
        for (std::size_t at = 0; at < reply.size(); at += length) {
            w.socket.arrive(reply.substr(at, length));
            QVERIFY(w.form->dialogue().reply().empty());
            // The limit leaves room for one unfinished answer but not for the reply: the 30 size
            // answers together take more than 1100 bytes.
            QVERIFY(w.form->dialogue().replyReader().heldBytes() < 200);
        }
    };
    std::string sizes;
    // Numbers run from 1, UIDs from 501 and sizes from 1001, so a value that ends up in the wrong
    // field can't pass for the right one.
    for (int n = 1; n <= Count; ++n)
        sizes += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(500 + n) +
                 " RFC822.SIZE " + std::to_string(1000 + n) + ")\r\n";
    arrive(sizes + "bb4 OK Fetch completed.\r\n");
    QCOMPARE(w.form->mailList->count(), Count);
    QCOMPARE(w.state(), Dialogue::Step::HeadersRequested);
    QCOMPARE(w.sentNow(),
             QStringList{"bb5 FETCH 1:30 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]"});
    std::string headers;
    // The subjects are encoded in UTF-8 and the senders in Windows-1251, and every third answer
    // has FLAGS before the header block. No message has a To line.
    for (int n = 1; n <= Count; ++n)
        headers += headerFetch(n,
                               "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?= " + std::to_string(n) +
                                   "\r\nFrom: =?windows-1251?B?wO3t4A==?= <a@b>\r\n"
                                   "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n",
                               n % 3 == 0 ? "FLAGS (\\Seen) " : "");
    arrive(headers + "bb5 OK Fetch completed.\r\n");
    QCOMPARE(w.state(), Dialogue::Step::Listed);
    for (int n = 1; n <= Count; ++n) {
        QCOMPARE(cell(*w.form, n - 1, 0), QString::number(n));
        QCOMPARE(cell(*w.form, n - 1, 1), QString::number(1000 + n));
        QCOMPARE(cell(*w.form, n - 1, 2), QString::fromUtf8(" Привет ") + QString::number(n));
        QCOMPARE(cell(*w.form, n - 1, 3), QString::fromUtf8(" Анна <a@b>"));
        QCOMPARE(cell(*w.form, n - 1, 4), QString(" "));
        // The UID comes from the size answers, as the header answers don't carry one. It must
        // still be on the row after the headers are filled in.
        QCOMPARE(w.form->mailList->numbers(n - 1).uid, std::uint64_t(500 + n));
    }
}

// Each row must end in the same warning and a closed connection, however the server words its
// refusal.
void TestDialogue::loginRefused_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("NO") << "bb2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
    QTest::newRow("BAD") << "bb2 BAD Error in IMAP command LOGIN\r\n";
    // The status word is recognized in either case.
    QTest::newRow("lower case no") << "bb2 no failed\r\n";
    // Braces at the end of the server's words open no literal: the refusal is whole.
    QTest::newRow("words ending in braces") << "bb2 NO user bob{5} unknown {5}\r\n";
    // If {5} were taken for a literal, the five bytes after the line end, "bb2 N", would be
    // swallowed as its content and the tagged refusal would be missed.
    QTest::newRow("status response with braces first")
        << "* OK [ALERT] quota {5}\r\nbb2 NO failed\r\n";
}

void TestDialogue::loginRefused() {
    QFETCH(QString, line);
    Wire w;
    w.connectAndAccept();
    w.reply(Greeting);
    w.sentNow();
    w.reply(line.toStdString());
    QCOMPARE(w.prompts.log(), QStringList{"warning: Login and/or password incorrect"});
    // The program closes the connection itself, and the last check shows that it sends nothing
    // more before doing so.
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QVERIFY(!w.form->Timer2->isActive());
    QCOMPARE(w.form->Label1->text(), QString("DISCONNECTED"));
    QVERIFY(w.socket.sent.empty());
}

void TestDialogue::untaggedLineBeforeTaggedOk() {
    Wire w;
    w.connectAndAccept();
    w.reply(Greeting);
    w.sentNow();
    // The untagged line is complete but doesn't end the reply. Only the line tagged bb2 does, so
    // exactly one SELECT follows.
    w.reply("* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT\r\n"
            "bb2 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb3 SELECT \"INBOX\""});
    QCOMPARE(w.state(), Dialogue::Step::SelectSent);
}

void TestDialogue::countFromExistsThenSizeRequest() {
    Wire w;
    w.selectWith(23);
    // The reply also holds "* 0 RECENT" after the EXISTS line, and that number must not replace
    // the count.
    QCOMPARE(w.form->dialogue().mailbox().messageCount, 23);
    QCOMPARE(w.form->windowTitle(), QString("messages: 23"));
    QCOMPARE(w.form->Label1->text(), QString("messages: 23"));
    // The size request went out with the SELECT reply, and only once.
    QCOMPARE(w.sizeRequests, QStringList{"bb4 FETCH 1:23 (UID RFC822.SIZE)"});
    QCOMPARE(w.state(), Dialogue::Step::SizesRequested);
    w.tick();
    QVERIFY(w.socket.sent.empty());
}

void TestDialogue::selectRefusedThenInbox() {
    Wire w;
    w.form->EditMB->setText("Archive");
    w.connectAndAccept();
    w.reply(Greeting);
    w.reply("bb2 OK Logged in\r\n");
    QCOMPARE(w.sentNow().last(), QString("bb3 SELECT \"Archive\""));
    // The answer has to be queued before the reply goes in, because the box opens while a reply is
    // being handled.
    w.prompts.inputAnswers << std::nullopt; // cancelled
    w.reply("bb3 NO Mailbox doesn't exist: Archive\r\n");
    // The server's mailboxes are asked for, to offer in the box.
    QCOMPARE(w.sentNow(), QStringList{"bb4 LIST \"\" \"*\""});
    // The box waits for the LIST reply, since its choices come from there.
    QVERIFY(w.prompts.shown.isEmpty());
    w.reply("* LIST (\\HasNoChildren) \"/\" INBOX\r\nbb4 OK List completed.\r\n");
    QCOMPARE(w.prompts.log(), QStringList{"input: Mailbox does not exist.  Default: INBOX\rNot "
                                          "found: Archive [INBOX]"});
    QCOMPARE(w.prompts.shown.first().title, QString("No such Mailbox"));
    QCOMPARE(w.prompts.lastChoices, QStringList{"INBOX"});
    // Cancelling falls back to INBOX, and the edit is changed to match the mailbox really
    // selected.
    QCOMPARE(w.form->EditMB->text(), QString("INBOX"));
    QCOMPARE(w.sentNow(), QStringList{"bb5 SELECT \"INBOX\""});
    QCOMPARE(w.state(), Dialogue::Step::SelectSent);
    QVERIFY(w.form->Timer2->isActive());
    w.reply("* 2 EXISTS\r\nbb5 OK Select completed.\r\n");
    QCOMPARE(w.form->dialogue().mailbox().messageCount, 2);
}

// The box offers the server's selectable mailboxes, decoded; the one chosen is selected as the
// server spells it. A refused LIST leaves the box with no names, and it is asked all the same.
void TestDialogue::refusedSelectOffersTheServersMailboxes_data() {
    QTest::addColumn<std::string>("listReply");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("select");
    // Four answers but three choices: the \Noselect folder is left out, while its child is offered
    // under its full path. The last name comes as a literal of 9 bytes, the length of "Sent Mail".
    const std::string listed =
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
        "* LIST (\\Noselect \\HasChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-\r\n"
        "* LIST (\\HasNoChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-\r\n"
        "* LIST () \"/\" {9}\r\nSent Mail\r\n";
    const QString archive = QString::fromUtf8("Входящие/Архив");
    QTest::newRow("listed name chosen")
        << listed + "bb4 OK done\r\n"
        << QStringList{"INBOX", archive, "Sent Mail"} << archive
        << QString("bb5 SELECT \"&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-\"");
    QTest::newRow("literal name chosen")
        << listed + "bb4 OK done\r\n"
        << QStringList{"INBOX", archive, "Sent Mail"} << QString("Sent Mail")
        << QString("bb5 SELECT \"Sent Mail\"");
    // With no list to choose from, the typed name is used as it stands, and the tag still moves on
    // to bb5.
    QTest::newRow("list refused, a name typed")
        << std::string("bb4 NO not now\r\n") << QStringList{} << QString("Work")
        << QString("bb5 SELECT \"Work\"");
}

void TestDialogue::refusedSelectOffersTheServersMailboxes() {
    QFETCH(std::string, listReply);
    QFETCH(QStringList, choices);
    QFETCH(QString, answer);
    QFETCH(QString, select);
    Wire w;
    w.form->EditMB->setText("Archive");
    w.connectAndAccept();
    w.reply(Greeting);
    w.reply("bb2 OK Logged in\r\n");
    w.sentNow();
    w.prompts.inputAnswers << answer;
    w.reply("bb3 NO Mailbox doesn't exist: Archive\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb4 LIST \"\" \"*\""});
    w.reply(listReply);
    QCOMPARE(w.prompts.count("input"), 1);
    QCOMPARE(w.prompts.lastChoices, choices);
    // The answer is a decoded name, yet the command carries the encoded spelling that the server
    // gave.
    QCOMPARE(w.sentNow(), QStringList{select});
    QCOMPARE(w.form->EditMB->text(), answer);
    QCOMPARE(w.state(), Dialogue::Step::SelectSent);
}

void TestDialogue::inboxRefusedAndCancelledCloses() {
    Wire w;
    w.connectAndAccept();
    w.reply(Greeting);
    w.reply("bb2 OK Logged in\r\n");
    w.sentNow();
    w.prompts.inputAnswers << std::nullopt;
    // Here the refused mailbox is INBOX, the one a cancelled box would fall back to. So cancelling
    // ends in a warning and a closed connection instead of another SELECT.
    w.reply("bb3 NO [SERVERBUG] no INBOX here\r\n");
    QCOMPARE(w.sentNow(), QStringList{"bb4 LIST \"\" \"*\""});
    w.reply("bb4 OK List completed.\r\n");
    QCOMPARE(w.prompts.count("input"), 1);
    QCOMPARE(w.prompts.shown.last().kind, QString("warning"));
    QVERIFY(!w.socket.isOpen());
    QCOMPARE(w.state(), Dialogue::Step::Idle);
    QVERIFY(w.socket.sent.empty());
    QVERIFY(!w.form->Timer2->isActive());
}

void TestDialogue::mailboxNameBeyondAscii() {
    Wire w;
    w.form->EditMB->setText(QString::fromUtf8("Входящие"));
    w.connectAndAccept();
    w.reply(Greeting);
    w.reply("bb2 OK Logged in\r\n");
    // Modified UTF-7 writes the UTF-16 bytes in base64 between "&" and "-". The first three
    // letters are 0412 0445 043E, and those six bytes give BBIERQQ+.
    QCOMPARE(w.sentNow().last(), QString("bb3 SELECT \"&BBIERQQ+BDQETwRJBDgENQ-\""));
}

// Names Windows-1251 cannot hold go out as typed, in modified UTF-7, with no question asked.
void TestDialogue::mailboxNameInAnyScript_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("argument");
    QTest::newRow("Japanese") << QString("日本語") << QString("\"&ZeVnLIqe-\"");
    QTest::newRow("Greek") << QString("Ελληνικά") << QString("\"&A5UDuwO7A7cDvQO5A7oDrA-\"");
    // The emoji lies beyond the 16-bit range and is written as the surrogate pair D83D DCE5, which
    // gives 2D3c5Q. The space and the ASCII letters after it stay as they are.
    QTest::newRow("emoji beside ASCII") << QString("📥 Inbox") << QString("\"&2D3c5Q- Inbox\"");
    // A plain "&" becomes "&-", because on its own it would open an encoded run. The neighbouring
    // ö and ß share one run, 00F6 00DF, written APYA3w.
    QTest::newRow("ampersand, folder and umlauts")
        << QString("Archiv & Ablage/Größe") << QString("\"Archiv &- Ablage/Gr&APYA3w-e\"");
}

void TestDialogue::mailboxNameInAnyScript() {
    QFETCH(QString, name);
    QFETCH(QString, argument);
    Wire w;
    w.form->EditMB->setText(name);
    w.connectAndAccept();
    w.reply(Greeting);
    w.reply("bb2 OK Logged in\r\n");
    QCOMPARE(w.sentNow().last(), "bb3 SELECT " + argument);
    QCOMPARE(w.state(), Dialogue::Step::SelectSent);
    QVERIFY(w.prompts.shown.isEmpty());
}

void TestDialogue::shortHeaders() {
    Wire w;
    // With this box checked the listing ends after the sizes, and the Listed step is reached
    // without a bb5 command.
    w.form->CheckBox2->setChecked(true);
    w.selectWith(2);
    QCOMPARE(w.sizeRequests, QStringList{"bb4 FETCH 1:2 (UID RFC822.SIZE)"});
    w.reply("* 1 FETCH (RFC822.SIZE 2345)\r\n* 2 FETCH (RFC822.SIZE 17)\r\nbb4 OK Fetch "
            "completed.\r\n");
    QCOMPARE(w.state(), Dialogue::Step::Listed);
    QVERIFY(!w.form->Timer2->isActive());
    QVERIFY(w.form->Button3->isEnabled());
    QCOMPARE(w.form->mailList->count(), 2);
    QCOMPARE(cell(*w.form, 0, 0), QString("1"));
    QCOMPARE(cell(*w.form, 0, 1), QString("2345"));
    QCOMPARE(cell(*w.form, 1, 1), QString("17"));
    // No header was read, so the cell is empty. A header that was read but lacks the field gives a
    // single space instead.
    QCOMPARE(cell(*w.form, 1, 2), QString());
    w.tick();
    QVERIFY(w.socket.sent.empty()); // no header request
}

void TestDialogue::emptyMailbox() {
    Wire w;
    // A row is put in first, so the count of 0 further down shows that selecting an empty mailbox
    // clears the list.
    w.form->mailList->addRows({MessageRow{9, 0, imap::NoSize, {}}});
    w.selectWith(0);
    w.tick();
    QVERIFY(w.socket.sent.empty()); // never "FETCH 1:0"
    QCOMPARE(w.state(), Dialogue::Step::Listed);
    QCOMPARE(w.form->mailList->count(), 0);
    QVERIFY(w.form->Button3->isEnabled());
    QVERIFY(!w.form->Timer2->isActive());
}

void TestDialogue::fullListing() {
    Wire w;
    w.selectWith(3);
    w.tick();
    w.sentNow();
    // The RECENT line between two size answers is not an answer to the request and must add no
    // row.
    w.reply("* 1 FETCH (RFC822.SIZE 300)\r\n* 4 RECENT\r\n* 2 FETCH (RFC822.SIZE 45000)\r\n"
            "* 3 FETCH (RFC822.SIZE 17)\r\nbb4 OK Fetch completed.\r\n");
    // The sizes are listed and the header request goes out with the same reply.
    QCOMPARE(w.form->mailList->count(), 3);
    QCOMPARE(cell(*w.form, 1, 1), QString("45000"));
    QCOMPARE(w.sentNow(),
             QStringList{"bb5 FETCH 1:3 BODY.PEEK[HEADER.FIELDS (SUBJECT FROM TO DATE)]"});
    QCOMPARE(w.state(), Dialogue::Step::HeadersRequested);
    // The base64 text xOA= stands for the bytes C4 E0, which are "Да" in Windows-1251. The second
    // subject contains a colon and the word "fetch", so the field must be split at its first colon
    // only. An EXISTS line arrives between two answers, and the third header block is nothing but
    // the blank line.
    w.reply(headerFetch(1, "Subject: =?windows-1251?B?xOA=?=\r\nFrom: a@b\r\n"
                           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n") +
            headerFetch(2, "Subject: update: fetch me\r\nTo: c@d\r\n\r\n", "FLAGS (\\Seen) ") +
            "* 5 EXISTS\r\n" + headerFetch(3, "\r\n") + "bb5 OK Fetch completed.\r\n");
    QCOMPARE(w.state(), Dialogue::Step::Listed);
    QVERIFY(w.form->Button3->isEnabled());
    QCOMPARE(w.form->ProgressBar1->value(), 0);
    QCOMPARE(cell(*w.form, 0, 2), QString::fromUtf8(" Да"));
    QCOMPARE(cell(*w.form, 0, 3), QString(" a@b"));
    QCOMPARE(cell(*w.form, 0, 4), QString(" "));
    QCOMPARE(cell(*w.form, 0, 5), QString(" Mon, 1 Jan 2024 10:00:00 +0000"));
    QCOMPARE(cell(*w.form, 1, 2), QString(" update: fetch me"));
    QCOMPARE(cell(*w.form, 1, 4), QString(" c@d"));
    // Message 2 has no Date line and message 3 no fields at all, and their cells hold just the
    // leading space.
    QCOMPARE(cell(*w.form, 1, 5), QString(" "));
    QCOMPARE(cell(*w.form, 2, 2), QString(" "));
}

void TestDialogue::unfinishedDownloadOffersResume() {
    Wire w;
    // A download was cut off between two of its blocks.
    w.form->dialogue().isDownloadIdle = [] { return false; };
    w.form->CheckBox2->setChecked(true);
    w.selectWith(1);
    w.tick();
    w.reply("* 1 FETCH (RFC822.SIZE 5)\r\nbb4 OK done\r\n");
    QVERIFY(w.form->Button5->isEnabled());
    QVERIFY(!w.form->Button3->isEnabled());
}

void TestDialogue::tickWithoutReplySendsNothing() {
    Wire w;
    w.connectAndAccept();
    for (int i = 0; i < 3; ++i)
        w.tick();
    QCOMPARE(w.state(), Dialogue::Step::AwaitGreeting);
    QVERIFY(w.socket.sent.empty());
    // A greeting without its line end is not yet a greeting.
    w.socket.arrive("* OK ready.");
    // A tick must not take the unfinished line for a reply either; the LOGIN goes out when the
    // CRLF arrives.
    w.tick();
    QVERIFY(w.socket.sent.empty());
    w.socket.arrive("\r\n");
    QCOMPARE(w.sentNow().size(), 1);
}

void TestDialogue::listRefusedIsReported() {
    Wire w;
    w.selectWith(2);
    w.tick();
    w.sentNow();
    w.reply("bb4 NO [SERVERBUG] Internal error\r\n");
    // The tag and the NO are dropped, and the rest of the line is passed on in the warning.
    QCOMPARE(w.prompts.log(), QStringList{"warning: The server refused the list of messages: "
                                          "[SERVERBUG] Internal error"});
    // Unlike a refused login, this leaves the dialogue at Listed rather than Idle.
    QCOMPARE(w.state(), Dialogue::Step::Listed);
    QVERIFY(!w.form->Timer2->isActive());
}

// The server's words stay inside the program's sentence: a bare CR, an escape sequence or a
// length that would push the rest out of the box don't reach it as they are.
void TestDialogue::refusalWordsAreMadeSafe() {
    Wire w;
    w.selectWith(2);
    w.tick();
    w.sentNow();
    // The bare CR doesn't end the line, as only CRLF does. The words after it copy the login
    // warning, so a line break there could make them look like a message from the program.
    w.reply("bb4 NO [SERVERBUG] one\rLogin and/or password incorrect\x1b[2J" +
            std::string(300, 'x') + "\r\n");
    const QString lead =
        QStringLiteral("[SERVERBUG] one\uFFFDLogin and/or password incorrect\uFFFD[2J");
    // The server's words are cut to 200 characters, the ellipsis included. The lead is 51 long,
    // with one U+FFFD in place of each control character, so 199 - 51 = 148 of the 300 x's remain.
    const QString said =
        lead + QString(199 - lead.size(), QLatin1Char('x')) + QStringLiteral("\u2026");
    QCOMPARE(w.prompts.log(),
             QStringList{"warning: The server refused the list of messages: " + said});
}

// The tests build real widgets, so the main function has to create a QApplication, which this
// macro does when Qt Widgets is in use. The class is declared in a .cpp file, so its moc output is
// included below.
QTEST_MAIN(TestDialogue)
#include "tst_dialogue.moc"
