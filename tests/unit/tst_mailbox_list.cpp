// The server's mailboxes from the LIST reply, with replies shaped like Dovecot 2.3's and the
// forms the grammar allows beside them: which names are kept, as spelled and as shown, in the
// server's order; what is left out; and that nothing a server sends makes more than the bounds.
#include "bytes.h"
#include "imap/mailbox_list.h"

#include <QtTest>

#include <string>

namespace {

// Checks what imap::parseMailboxList makes of a whole LIST reply given as bytes. Small helpers
// build untagged LIST lines and literals, and others flatten the parsed result into strings, so
// that a table row can state its input and expected outcome side by side. The table-driven tests
// append this tagged status line, whose tag bb4 is the one each parse is asked for, or leave it
// out to see that nothing is given without it. Further tests go past the bounds on the number and
// length of names, and cut one reply at each byte.
const QByteArray ListOk = "bb4 OK List completed (0.001 + 0.000 secs).\r\n";

// Each kept mailbox as "raw -> shown", with " [d]" for its delimiter d and " [raw]" when the
// shown name is the spelling itself.
QStringList kept(const imap::MailboxList& list) {
    // Latin-1 turns each raw byte into one character, so a stray non-ASCII byte would show in a
    // failed comparison instead of being replaced. A zero delimiter stands for NIL and adds no
    // bracket.
    QStringList out;
    for (const imap::ListedMailbox& m : list.mailboxes)
        out << QString::fromLatin1(bytesOf(m.raw)) + QStringLiteral(" -> ") +
                   QString::fromStdU16String(m.name) +
                   (m.delimiter ? QStringLiteral(" [") + QChar(m.delimiter) + ']' : QString()) +
                   (m.decoded ? QString() : QStringLiteral(" [raw]"));
    return out;
}

// A missing status gets a word of its own, so that a reply still unfinished can't pass for one
// refused with NO or BAD.
QString statusOf(const imap::MailboxList& list) {
    if (!list.status)
        return QStringLiteral("none");
    switch (*list.status) {
    case imap::ReplyStatus::Ok:
        return QStringLiteral("OK");
    case imap::ReplyStatus::No:
        return QStringLiteral("NO");
    case imap::ReplyStatus::Bad:
        return QStringLiteral("BAD");
    }
    // Reached only by a value outside the three cases; the empty string matches no status the
    // table expects.
    return QString();
}

// The name goes in exactly as given, so the caller chooses its form: a bare atom, a string with
// its own quotes, or the result of literal(). The CRLF ends the whole response, also after a
// literal's bytes.
QByteArray listLine(const QByteArray& name) {
    return "* LIST (\\HasNoChildren) \"/\" " + name + "\r\n";
}

// The count comes from the array's size, not from a terminator, so line breaks and zero bytes
// inside are counted: a, CR, LF, b gives {4}, and an empty name gives {0}.
QByteArray literal(const QByteArray& bytes) {
    return "{" + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the one
// it is named after.
class TestMailboxList : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void boundOnNames();
    void boundOnNameLength_data();
    void boundOnNameLength();
    void replyInPieces();
};

// Each row's values must follow the order of these columns, and parse() fetches them by the same
// names. The two counts are compared only where the status is OK.
void TestMailboxList::parse_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("unselectable");
    QTest::addColumn<int>("unusable");

    // As Dovecot 2.3 answers for an account with a Cyrillic folder and a subfolder of it.
    QTest::newRow("Dovecot")
        << QByteArray("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                      "* LIST (\\HasChildren \\Noselect) \"/\" &BBIERQQ+BDQETwRJBDgENQ-\r\n"
                      "* LIST (\\HasNoChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-\r\n"
                      "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n") +
               ListOk
        << QStringList{"INBOX -> INBOX [/]",
                       "&BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg- -> Входящие/Архив [/]",
                       "Sent -> Sent [/]"}
        << "OK" << 1 << 0;
    QTest::newRow("server's order, not sorted")
        << listLine("Zeta") + listLine("alpha") + listLine("INBOX") + ListOk
        << QStringList{"Zeta -> Zeta [/]", "alpha -> alpha [/]", "INBOX -> INBOX [/]"} << "OK" << 0
        << 0;
    // Undoing the C++ escapes and then the IMAP ones turns the second name into a "b" \c. The
    // third mixes plain ASCII with two encoded parts, in which a comma takes the place of base64's
    // slash.
    QTest::newRow("quoted names, escapes undone")
        << listLine("\"My Mail\"") + listLine("\"a \\\"b\\\" \\\\c\"") +
               listLine("\"~peter/mail/&U,BTFw-/&ZeVnLIqe-\"") + ListOk
        << QStringList{"My Mail -> My Mail [/]", "a \"b\" \\c -> a \"b\" \\c [/]",
                       "~peter/mail/&U,BTFw-/&ZeVnLIqe- -> ~peter/mail/台北/日本語 [/]"}
        << "OK" << 0 << 0;
    QTest::newRow("literal names")
        << listLine(literal("with \"quote\" and space")) + listLine(literal("&BB8EQAQ4BDIENQRC-")) +
               ListOk
        << QStringList{"with \"quote\" and space -> with \"quote\" and space [/]",
                       "&BB8EQAQ4BDIENQRC- -> Привет [/]"}
        << "OK" << 0 << 0;
    // The parser has to take exactly three bytes as the name, then go on in the same response past
    // the parenthesised data to its line end.
    QTest::newRow("literal then extended data")
        << "* LIST () \".\" " + literal("Foo") + " (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n" + ListOk
        << QStringList{"Foo -> Foo [.]"} << "OK" << 0 << 0;
    QTest::newRow("NIL delimiter, backslash delimiter")
        << QByteArray("* LIST (\\Noinferiors) NIL Archive\r\n"
                      "* LIST () nil \"Flat\"\r\n"
                      "* LIST () \"\\\\\" \"Work\\\\Projects\"\r\n") +
               ListOk
        << QStringList{"Archive -> Archive", "Flat -> Flat",
                       "Work\\Projects -> Work\\Projects [\\]"}
        << "OK" << 0 << 0;
    // Parent1, Parent2, Gone and Gone2 make the four unselectable. \NoselectX only begins like the
    // flag, so flags must be compared whole or Kept would be lost.
    QTest::newRow("flags and LIST in any letter case")
        << QByteArray("* list (\\NOSELECT) \"/\" Parent1\r\n"
                      "* List (\\HasChildren \\noselect) \"/\" Parent2\r\n"
                      "* LIST (\\NonExistent) \"/\" Gone\r\n"
                      "* LIST (\\NONEXISTENT \\HasChildren) \"/\" Gone2\r\n"
                      "* LIST (\\NoselectX \\Marked) \"/\" Kept\r\n"
                      "* LiSt (\\UNMARKED) \"/\" Kept2\r\n") +
               ListOk
        << QStringList{"Kept -> Kept [/]", "Kept2 -> Kept2 [/]"} << "OK" << 4 << 0;
    // The first name's encoded part is never closed by a hyphen; the second closes one part and
    // opens another at once. Neither is dropped or counted unusable: the spelling is shown
    // instead.
    QTest::newRow("names no valid modified UTF-7 kept as spelled")
        << listLine("\"&Jjo!\"") + listLine("\"&U,BTFw-&ZeVnLIqe-\"") + ListOk
        << QStringList{"&Jjo! -> &Jjo! [/] [raw]",
                       "&U,BTFw-&ZeVnLIqe- -> &U,BTFw-&ZeVnLIqe- [/] [raw]"}
        << "OK" << 0 << 0;
    // The five are a name with bytes beyond ASCII, one with a line break, one with a zero byte,
    // and the empty name both quoted and as a literal. The explicit size 3 keeps the zero byte
    // from ending the array early.
    QTest::newRow("names SELECT can't send back")
        << listLine("\"Entw\xC3\xBCrfe\"") + listLine(literal("a\r\nb")) +
               listLine(literal(QByteArray("a\0b", 3))) + listLine("\"\"") + listLine(literal("")) +
               listLine("Ok") + ListOk
        << QStringList{"Ok -> Ok [/]"} << "OK" << 0 << 5;
    // The atom and the quoted form are one name once the quotes are gone, so repeats are found on
    // the unquoted bytes, and the first place in the order stands.
    QTest::newRow("a name listed twice is kept once")
        << listLine("INBOX") + listLine("Sent") + listLine("\"INBOX\"") + ListOk
        << QStringList{"INBOX -> INBOX [/]", "Sent -> Sent [/]"} << "OK" << 0 << 0;
    QTest::newRow("LF alone ends lines")
        << QByteArray("* LIST () \"/\" INBOX\n* LIST () \"/\" {4}\nSent\nbb4 OK done\n")
        << QStringList{"INBOX -> INBOX [/]", "Sent -> Sent [/]"} << "OK" << 0 << 0;
    // Malformed lines are passed over without being counted, which is why unusable stays 0 here
    // while well-formed names that can't be used raise it. The bb41 line shows that the tag is
    // matched whole, not as a prefix, and AfterTheEnd that reading stops at the status line.
    QTest::newRow("junk passed over") << QByteArray("* OK [ALERT] the list may be long\r\n"
                                                    "* 3 EXISTS\r\n"
                                                    "* LIST\r\n"
                                                    "* LIST (\\HasNoChildren \"/\" open\r\n"
                                                    "* LIST () \"/\"\r\n"
                                                    "* LIST () \"/\" \r\n"
                                                    "* LIST () \"ab\" twoChars\r\n"
                                                    "* LIST () / slash\r\n"
                                                    "* LIST () \"/\" two words\r\n"
                                                    "* LIST () \"/\" \"unterminated\r\n"
                                                    "* LIST () \"/\" \"bad \\escape\"\r\n"
                                                    "* LIST () \"/\" paren(s\r\n"
                                                    "* LIST () \"/\" {x}\r\n"
                                                    "* LIST () \"/\" {3}x\r\n"
                                                    "* LSUB () \"/\" Subscribed\r\n"
                                                    "*LIST () \"/\" NoSpace\r\n"
                                                    "+ go on\r\n"
                                                    "bb3 OK LIST () \"/\" another tag\r\n"
                                                    "bb41 OK a longer tag\r\n"
                                                    "* LIST () \"/\" Real\r\n") +
                                             ListOk + listLine("AfterTheEnd")
                                      << QStringList{"Real -> Real [/]"} << "OK" << 0 << 0;
    // The mailbox listed before the refusal must not come out: a partial list could be taken for
    // the whole one.
    QTest::newRow("NO") << listLine("Partial") + "bb4 NO [SERVERBUG] Internal error occurred.\r\n"
                        << QStringList{} << "NO" << 0 << 0;
    QTest::newRow("BAD") << QByteArray("bb4 BAD Error in IMAP command LIST: Invalid arguments.\r\n")
                         << QStringList{} << "BAD" << 0 << 0;
    QTest::newRow("no status line yet")
        << listLine("INBOX") + listLine("Sent") << QStringList{} << "none" << 0 << 0;
    // The 50 counted bytes take in "short)" with its line break, 8 bytes, and the first 42 of the
    // status line's 45. The tagged line is thus part of a name, not a status, and even INBOX
    // before it is held back.
    QTest::newRow("literal beyond the reply")
        << listLine("INBOX") + "* LIST () \"/\" {50}\r\nshort)\r\n" + ListOk << QStringList{}
        << "none" << 0 << 0;
    QTest::newRow("status in lower case") << listLine("INBOX") + "BB4 ok done\r\n"
                                          << QStringList{"INBOX -> INBOX [/]"} << "OK" << 0 << 0;
    // No mailboxes with an OK is a success, unlike the equally empty results of NO, BAD or an
    // unfinished reply.
    QTest::newRow("empty list") << ListOk << QStringList{} << "OK" << 0 << 0;
}

void TestMailboxList::parse() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, names);
    QFETCH(QString, status);
    QFETCH(int, unselectable);
    QFETCH(int, unusable);
    const imap::MailboxList list = imap::parseMailboxList(view(reply), "bb4");
    QCOMPARE(kept(list), names);
    QCOMPARE(statusOf(list), status);
    QCOMPARE(list.ok(), status == QStringLiteral("OK"));
    if (status == QStringLiteral("OK")) {
        QCOMPARE(int(list.unselectable), unselectable);
        QCOMPARE(int(list.unusable), unusable);
    }
    QCOMPARE(int(list.beyondBound), 0);
}

void TestMailboxList::boundOnNames() {
    QByteArray reply;
    // The count has to stay above MaxMailboxNames, or the unsigned subtraction below would wrap
    // around.
    for (int i = 0; i < 20005; ++i)
        reply += listLine("Box" + QByteArray::number(i));
    reply += ListOk;
    const imap::MailboxList list = imap::parseMailboxList(view(reply), "bb4");
    QVERIFY(list.ok());
    QCOMPARE(list.mailboxes.size(), imap::MaxMailboxNames);
    QCOMPARE(list.beyondBound, std::size_t(20005) - imap::MaxMailboxNames);
    QCOMPARE(bytesOf(list.mailboxes.front().raw), QByteArray("Box0"));
    // Names count up from Box0, so Box9999 at the back means the first 10000 were kept and the
    // later 10005 only counted.
    QCOMPARE(bytesOf(list.mailboxes.back().raw), QByteArray("Box9999"));

    // A bound of the caller's own; names listed twice count once.
    const QByteArray few = listLine("A") + listLine("A") + listLine("B") + listLine("C") + ListOk;
    // A and B fill the two places, the repeated A takes none, and C alone is beyond the bound,
    // hence 1.
    const imap::MailboxList two = imap::parseMailboxList(view(few), "bb4", 2);
    QCOMPARE(kept(two), (QStringList{"A -> A [/]", "B -> B [/]"}));
    QCOMPARE(two.beyondBound, std::size_t(1));
}

void TestMailboxList::boundOnNameLength_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("kept");
    const QByteArray longest(qsizetype(imap::MaxMailboxNameBytes), 'n');
    QTest::newRow("atom at the bound") << longest << true;
    QTest::newRow("atom past the bound") << longest + 'n' << false;
    QTest::newRow("quoted at the bound") << '"' + longest + '"' << true;
    QTest::newRow("quoted past the bound") << '"' + longest + "n\"" << false;
    // The last character is a backslash sent as two, so the text between the quotes is one byte
    // over the bound while the name itself is exactly at it. Length is measured after escapes are
    // undone.
    QTest::newRow("quoted, escapes count once")
        << '"' + longest.left(longest.size() - 1) + "\\\\\"" << true;
    QTest::newRow("literal at the bound") << literal(longest) << true;
    // The parser must still step over all 200000 bytes to find the next line, though it keeps none
    // of them.
    QTest::newRow("literal far past the bound") << literal(QByteArray(200000, 'n')) << false;
}

void TestMailboxList::boundOnNameLength() {
    QFETCH(QByteArray, name);
    // This local hides the helper kept(), so the checks below look at the list's fields directly.
    QFETCH(bool, kept);
    const QByteArray reply = listLine(name) + listLine("Next") + ListOk;
    const imap::MailboxList list = imap::parseMailboxList(view(reply), "bb4");
    QCOMPARE(list.mailboxes.size(), std::size_t(kept ? 2 : 1));
    // A name too long counts as unusable; beyondBound is for names past the number allowed.
    QCOMPARE(list.unusable, std::size_t(kept ? 0 : 1));
    // Next follows in both cases, which shows the parser found the end of the long name and went
    // on.
    QCOMPARE(bytesOf(list.mailboxes.back().raw), QByteArray("Next"));
    if (kept)
        QCOMPARE(list.mailboxes.front().raw.size(), imap::MaxMailboxNameBytes);
}

void TestMailboxList::replyInPieces() {
    // The parser is asked after every read: a reply cut anywhere gives nothing until its status
    // line is whole, and then all of it.
    const QByteArray reply = listLine(literal("&BB8EQAQ4BDIENQRC-")) + listLine("\"Sent\"") +
                             "* LIST (\\Noselect) \"/\" Parent\r\n" + ListOk;
    const QStringList all{"&BB8EQAQ4BDIENQRC- -> Привет [/]", "Sent -> Sent [/]"};
    // Both ends are included, so the cuts fall inside the literal's count, its bytes, each CRLF
    // and the status line, down to a reply lacking only its final LF. Each pass parses from the
    // first byte again.
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
        const imap::MailboxList list = imap::parseMailboxList(view(reply.left(cut)), "bb4");
        if (cut == reply.size()) {
            QCOMPARE(kept(list), all);
            QCOMPARE(list.unselectable, std::size_t(1));
        } else {
            // The message gives the cut at which something came out too early.
            QVERIFY2(!list.status && list.mailboxes.empty(), qPrintable(QString::number(cut)));
        }
    }
}

// The tests only parse bytes and compare values, so no application object is created.
QTEST_APPLESS_MAIN(TestMailboxList)
#include "tst_mailbox_list.moc"
