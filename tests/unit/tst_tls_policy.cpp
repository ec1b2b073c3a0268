// The choice between TLS, STARTTLS and a plain line: capabilities read from greetings and replies,
// the settings words of the modes, how the line opens, and the step after each capability offer.
#include "bytes.h"
#include "imap/tls_policy.h"

#include <QtTest>

using imap::FirstBytes;
using imap::NextStep;
using imap::SecurityMode;

// QFETCH takes its values out of a QVariant-like store, so the enums used as columns must be known
// to the meta-type system. The macro has to stand outside any namespace and before the first
// addColumn of the type.
Q_DECLARE_METATYPE(SecurityMode)
Q_DECLARE_METATYPE(NextStep)
Q_DECLARE_METATYPE(FirstBytes)

class TestTlsPolicy : public QObject {
    Q_OBJECT
private slots:
    void capabilities_data();
    void capabilities();
    void modeNames_data();
    void modeNames();
    void opening_data();
    void opening();
    void firstBytes_data();
    void firstBytes();
    void step_data();
    void step();
    void loopback_data();
    void loopback();
};

// An empty `atoms` list with `found` false: the reply names no capabilities.
void TestTlsPolicy::capabilities_data() {
    // The expected atoms are in upper case whatever the server sent: "imap4rev1" comes back as
    // "IMAP4REV1".
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("atoms");
    // The list ends at the bracket, so "Dovecot" and the words after it must not turn up as atoms.
    QTest::newRow("Dovecot greeting")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
                      "LITERAL+ STARTTLS AUTH=PLAIN AUTH=LOGIN] Dovecot (Debian) ready.\r\n")
        << true
        << QStringList{"IMAP4REV1", "SASL-IR",  "LOGIN-REFERRALS", "ID",         "ENABLE",
                       "IDLE",      "LITERAL+", "STARTTLS",        "AUTH=PLAIN", "AUTH=LOGIN"};
    // A protocol name in the free text is not enough; without the word CAPABILITY there is no
    // list.
    QTest::newRow("greeting without a list")
        << QByteArray("* OK IMAP4rev1 ready\r\n") << false << QStringList{};
    // Only the untagged line belongs to the list. The tagged line after it adds neither "OK" nor
    // "done".
    QTest::newRow("answer to CAPABILITY, any case")
        << QByteArray("* capability imap4rev1 starttls logindisabled\r\nbb2 OK done\r\n") << true
        << QStringList{"IMAP4REV1", "STARTTLS", "LOGINDISABLED"};
    QTest::newRow("tagged OK with a list")
        << QByteArray("bb3 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n") << true
        << QStringList{"IMAP4REV1", "IDLE"};
    // A list that is cut short is dropped whole, although STARTTLS could be read in it, so the
    // reply counts as naming nothing.
    QTest::newRow("list without its closing bracket")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 STARTTLS\r\n") << false << QStringList{};
    QTest::newRow("the word in free text is no list")
        << QByteArray("* OK we offer CAPABILITY STARTTLS soon\r\n") << false << QStringList{};
    // A first line without a list does not end the search.
    QTest::newRow("second line carries it")
        << QByteArray("* OK hello\r\n* CAPABILITY IMAP4rev1 STARTTLS\r\n") << true
        << QStringList{"IMAP4REV1", "STARTTLS"};
    // An empty list is still a list: the optional has a value with no atoms in it, unlike a reply
    // that names none.
    QTest::newRow("empty list") << QByteArray("* CAPABILITY \r\n") << true << QStringList{};
}

void TestTlsPolicy::capabilities() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(QStringList, atoms);
    const std::optional<imap::Capabilities> caps = imap::capabilitiesIn(view(reply));
    QCOMPARE(caps.has_value(), found);
    // Rows without a list end here, as reading an empty optional is undefined.
    if (!caps)
        return;
    QStringList got;
    for (const std::string& atom : caps->atoms)
        got << QString::fromStdString(atom);
    // Comparing whole lists also checks the order of the atoms and that none is added or doubled.
    QCOMPARE(got, atoms);
    // The atoms are stored in upper case and asked for in lower case, so has() must ignore case.
    for (const QString& atom : atoms)
        QVERIFY(caps->has(atom.toLower().toStdString()));
    // A longer name that begins with an offered atom must not match: atoms are compared whole.
    QVERIFY(!caps->has("STARTTLS-NOT"));
}

void TestTlsPolicy::modeNames_data() {
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<bool>("roundTrip"); // the mode is written back as the same word
    QTest::newRow("auto") << QByteArray("auto") << SecurityMode::Auto << true;
    QTest::newRow("tls") << QByteArray("tls") << SecurityMode::Tls << true;
    QTest::newRow("starttls") << QByteArray("starttls") << SecurityMode::StartTls << true;
    QTest::newRow("none") << QByteArray("none") << SecurityMode::None << true;
    // Reading ignores case but writing gives "starttls", so the word does not come back as it was.
    QTest::newRow("upper case") << QByteArray("STARTTLS") << SecurityMode::StartTls << false;
    QTest::newRow("empty line of an older file") << QByteArray("") << SecurityMode::Auto << false;
    // An unknown word reads as Auto, not as None, so a misspelt setting does not rule out
    // encryption. It is written back as "auto", hence no round trip.
    QTest::newRow("unknown word") << QByteArray("ssl") << SecurityMode::Auto << false;
}

void TestTlsPolicy::modeNames() {
    QFETCH(QByteArray, word);
    QFETCH(SecurityMode, mode);
    QFETCH(bool, roundTrip);
    QCOMPARE(imap::securityModeFromName(view(word)), mode);
    QCOMPARE(imap::securityModeName(mode) == view(word), roundTrip);
}

void TestTlsPolicy::opening_data() {
    QTest::addColumn<SecurityMode>("mode");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<bool>("tlsFirstKnown"); // found to speak TLS from the first byte
    // Two separate answers: `tlsFirst` says whether the line opens with TLS, `required` whether it
    // may stay without it. StartTls is the case where they differ by design: a plain opening, yet
    // TLS is a must.
    QTest::addColumn<bool>("tlsFirst");
    QTest::addColumn<bool>("required");
    // In auto the port alone decides when nothing is known of the server: 993 opens with TLS, 143
    // plain.
    QTest::newRow("auto, 993") << SecurityMode::Auto << 993 << false << false << true << true;
    QTest::newRow("auto, 143") << SecurityMode::Auto << 143 << false << false << false << false;
    // Having seen the server over TLS does not change how the line opens. It only makes TLS a
    // must, so the plain opening has to lead to STARTTLS.
    QTest::newRow("auto, 143, seen over TLS")
        << SecurityMode::Auto << 143 << true << false << false << true;
    // The port is not 993, so both answers rest on what was found out about the server.
    QTest::newRow("auto, 1993, TLS from the first byte known")
        << SecurityMode::Auto << 1993 << false << true << true << true;
    QTest::newRow("tls, 143") << SecurityMode::Tls << 143 << false << false << true << true;
    // The mode beats the port: the line opens plain even on 993, because STARTTLS needs a plain
    // line to begin on.
    QTest::newRow("starttls, 993")
        << SecurityMode::StartTls << 993 << false << false << false << true;
    // What is known of a server never overrides a choice other than "auto".
    QTest::newRow("starttls, 1993, TLS from the first byte known")
        << SecurityMode::StartTls << 1993 << true << true << false << true;
    // With none, neither the port nor the earlier TLS line makes TLS required.
    QTest::newRow("none, 993") << SecurityMode::None << 993 << true << false << false << false;
    QTest::newRow("none, 1993, TLS from the first byte known")
        << SecurityMode::None << 1993 << true << true << false << false;
}

void TestTlsPolicy::opening() {
    QFETCH(SecurityMode, mode);
    QFETCH(int, port);
    QFETCH(bool, remembered);
    QFETCH(bool, tlsFirstKnown);
    QFETCH(bool, tlsFirst);
    QFETCH(bool, required);
    // openingTransport is not given `remembered`, so that flag can only affect whether TLS is
    // required.
    QCOMPARE(imap::openingTransport(mode, port, tlsFirstKnown) == imap::Transport::Tls, tlsFirst);
    QCOMPARE(imap::requiresTls(mode, port, remembered, tlsFirstKnown), required);
}

void TestTlsPolicy::firstBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<FirstBytes>("kind");
    // No bytes at all are told apart from bytes of an unknown kind.
    QTest::newRow("none") << QByteArray() << FirstBytes::Nothing;
    QTest::newRow("Dovecot's greeting")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 STARTTLS] Dovecot (Debian) ready.\r\n")
        << FirstBytes::ImapGreeting;
    QTest::newRow("PREAUTH") << QByteArray("* PREAUTH ready\r\n") << FirstBytes::ImapGreeting;
    QTest::newRow("BYE, lower case")
        << QByteArray("* bye too busy\r\n") << FirstBytes::ImapGreeting;
    QTest::newRow("bare OK line") << QByteArray("* OK\r\n") << FirstBytes::ImapGreeting;
    // The end of the data ends the word as well as a space or a line break does, so a greeting cut
    // right here is still known.
    QTest::newRow("cut after the word") << QByteArray("* OK") << FirstBytes::ImapGreeting;
    // The word must end after "OK"; a test for the beginning alone would accept this line.
    QTest::newRow("a longer word") << QByteArray("* OKAY ready\r\n") << FirstBytes::Other;
    QTest::newRow("cut inside the word") << QByteArray("* O") << FirstBytes::Other;
    // The form is right, but of the status words only OK, PREAUTH and BYE appear here as
    // greetings.
    QTest::newRow("NO is no greeting") << QByteArray("* NO go away\r\n") << FirstBytes::Other;
    QTest::newRow("a web server") << QByteArray("HTTP/1.1 400 Bad Request\r\n")
                                  << FirstBytes::Other;
    QTest::newRow("an SMTP server")
        << QByteArray("220 mail.example.org ESMTP\r\n") << FirstBytes::Other;
    // The first byte is the content type, 0x15 for an alert, and the next two are the version. An
    // alert is as good a sign of TLS as a handshake.
    QTest::newRow("TLS alert, protocol version")
        << QByteArray::fromHex("15030300020246") << FirstBytes::TlsRecord;
    QTest::newRow("TLS server hello")
        << QByteArray::fromHex("160303007a02000076") << FirstBytes::TlsRecord;
    QTest::newRow("SSL 3 record") << QByteArray::fromHex("1503000002022e") << FirstBytes::TlsRecord;
    // Only the bytes that have arrived are checked, so a lone content type is enough.
    QTest::newRow("one byte of a record") << QByteArray::fromHex("16") << FirstBytes::TlsRecord;
    // The major version, the second byte, must be 3.
    QTest::newRow("handshake type, version 2")
        << QByteArray::fromHex("16020000") << FirstBytes::Other;
    // The minor version has bounds as well: 0 and 3 pass in the rows above, 9 does not.
    QTest::newRow("handshake type, version 3.9")
        << QByteArray::fromHex("16030900") << FirstBytes::Other;
    // 0x18 is 24, next to the handshake's 22 and the alert's 21 but not among the accepted types,
    // although the version bytes would fit.
    QTest::newRow("content type 24") << QByteArray::fromHex("18030300") << FirstBytes::Other;
}

void TestTlsPolicy::firstBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(FirstBytes, kind);
    QCOMPARE(imap::firstBytesKind(view(bytes)), kind);
}

void TestTlsPolicy::step_data() {
    QTest::addColumn<SecurityMode>("mode");
    // A plain line to this machine ("local") or to another ("remote"; "remote, accepted" where the
    // user let the password go unencrypted before), "tls" (from the first byte) or "upgraded".
    QTest::addColumn<QByteArray>("state");
    // `remembered`: the server was seen over TLS before. `asked`: CAPABILITY has already been
    // sent, so a missing list is final.
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("reply"); // where the capabilities come from
    QTest::addColumn<NextStep>("expected");

    // This greeting gives an empty optional; the other four give a list, and differ in whether it
    // holds STARTTLS and LOGINDISABLED.
    const QByteArray bare = "* OK ready\r\n";
    const QByteArray plainOnly = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";
    const QByteArray offersTls = "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n";
    const QByteArray disabled = "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n";
    const QByteArray both = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n";

    // auto
    QTest::newRow("auto: STARTTLS offered") << SecurityMode::Auto << QByteArray("local") << false
                                            << false << offersTls << NextStep::StartTls;
    // On the loopback the password does not leave the machine, so the login goes ahead. The next
    // row, the same but for the machine, has to ask first.
    QTest::newRow("auto: plain only") << SecurityMode::Auto << QByteArray("local") << false << false
                                      << plainOnly << NextStep::Login;
    QTest::newRow("auto: plain only, another machine")
        << SecurityMode::Auto << QByteArray("remote") << false << false << plainOnly
        << NextStep::AskPlainLogin;
    QTest::newRow("auto: plain only, another machine, accepted before")
        << SecurityMode::Auto << QByteArray("remote, accepted") << false << false << plainOnly
        << NextStep::Login;
    // An earlier yes to a plain login does not keep the line plain once STARTTLS is offered.
    QTest::newRow("auto: another machine, STARTTLS offered after an accepted plain login")
        << SecurityMode::Auto << QByteArray("remote, accepted") << false << false << offersTls
        << NextStep::StartTls;
    // `asked` is set and there is still no list. Asking again could go on for ever, so the server
    // counts as offering no STARTTLS and the choice goes to the user.
    QTest::newRow("auto: another machine, CAPABILITY answered without a list")
        << SecurityMode::Auto << QByteArray("remote") << false << true << QByteArray("bb2 OK\r\n")
        << NextStep::AskPlainLogin;
    // The accepted plain login does not outweigh the TLS seen before: losing it is refused, not
    // asked about.
    QTest::newRow("auto: another machine, seen over TLS, now plain only")
        << SecurityMode::Auto << QByteArray("remote, accepted") << true << false << plainOnly
        << NextStep::RefuseDowngrade;
    // The server would not take a login on this line, so a yes from the user would be of no use.
    QTest::newRow("auto: another machine, LOGINDISABLED is refused, not asked")
        << SecurityMode::Auto << QByteArray("remote") << false << false << disabled
        << NextStep::RefuseLoginDisabled;
    // Even on the loopback the list is asked for first, as STARTTLS may be on offer without the
    // greeting saying so.
    QTest::newRow("auto: greeting names nothing")
        << SecurityMode::Auto << QByteArray("local") << false << false << bare
        << NextStep::AskCapabilities;
    QTest::newRow("auto: CAPABILITY answered without a list")
        << SecurityMode::Auto << QByteArray("local") << false << true << QByteArray("bb2 OK\r\n")
        << NextStep::Login;
    // The loopback excuses a plain login but not the loss of TLS that was there before.
    QTest::newRow("auto: seen over TLS, now plain only")
        << SecurityMode::Auto << QByteArray("local") << true << false << plainOnly
        << NextStep::RefuseDowngrade;
    QTest::newRow("auto: seen over TLS, STARTTLS offered")
        << SecurityMode::Auto << QByteArray("local") << true << false << offersTls
        << NextStep::StartTls;
    QTest::newRow("auto: LOGINDISABLED, no STARTTLS")
        << SecurityMode::Auto << QByteArray("local") << false << false << disabled
        << NextStep::RefuseLoginDisabled;
    // STARTTLS is looked at before LOGINDISABLED, since servers often forbid the login only until
    // the line is encrypted. The other order would refuse a usable server.
    QTest::newRow("auto: LOGINDISABLED and STARTTLS")
        << SecurityMode::Auto << QByteArray("local") << false << false << both
        << NextStep::StartTls;
    // starttls
    QTest::newRow("starttls: offered") << SecurityMode::StartTls << QByteArray("local") << false
                                       << false << offersTls << NextStep::StartTls;
    // This mode has no plain way out, not even on the loopback, where auto would log in with the
    // same greeting.
    QTest::newRow("starttls: not offered") << SecurityMode::StartTls << QByteArray("local") << false
                                           << false << plainOnly << NextStep::RefuseNoStartTls;
    QTest::newRow("starttls: another machine, not offered")
        << SecurityMode::StartTls << QByteArray("remote, accepted") << false << false << plainOnly
        << NextStep::RefuseNoStartTls;
    QTest::newRow("starttls: greeting names nothing")
        << SecurityMode::StartTls << QByteArray("local") << false << false << bare
        << NextStep::AskCapabilities;
    // A list did come, but without STARTTLS, so there is nothing left to ask.
    QTest::newRow("starttls: not in the answer to CAPABILITY")
        << SecurityMode::StartTls << QByteArray("local") << false << true
        << QByteArray("* CAPABILITY IMAP4rev1\r\nbb2 OK\r\n") << NextStep::RefuseNoStartTls;
    // none
    QTest::newRow("none: greeting names nothing")
        << SecurityMode::None << QByteArray("local") << false << false << bare << NextStep::Login;
    // `remembered` is true here, so the row also shows that none does not refuse a downgrade.
    QTest::newRow("none: STARTTLS offered is not taken")
        << SecurityMode::None << QByteArray("local") << true << false << offersTls
        << NextStep::Login;
    // Choosing none stands for the user's consent: `plainAccepted` is false and the login still
    // goes ahead.
    QTest::newRow("none: another machine, never asked")
        << SecurityMode::None << QByteArray("remote") << false << false << plainOnly
        << NextStep::Login;
    // The greeting offers STARTTLS too, but this mode does not take it, so LOGINDISABLED stands.
    QTest::newRow("none: LOGINDISABLED") << SecurityMode::None << QByteArray("local") << false
                                         << false << both << NextStep::RefuseLoginDisabled;
    // under TLS
    QTest::newRow("tls from the first byte")
        << SecurityMode::Tls << QByteArray("tls") << false << false << bare << NextStep::Login;
    // The mode wants TLS from the first byte. A plain line is refused even though STARTTLS could
    // still encrypt it.
    QTest::newRow("tls mode on a plain line") << SecurityMode::Tls << QByteArray("local") << false
                                              << false << offersTls << NextStep::RefuseDowngrade;
    // The list at hand was read before the upgrade and no longer counts, so it is asked for again
    // though it is present. After an upgrade `asked` must mean asked under TLS; left over from the
    // plain line, it would skip this step.
    QTest::newRow("upgraded: capabilities asked again")
        << SecurityMode::Auto << QByteArray("upgraded") << false << false << offersTls
        << NextStep::AskCapabilities;
    QTest::newRow("upgraded: answered") << SecurityMode::StartTls << QByteArray("upgraded") << false
                                        << true << plainOnly << NextStep::Login;
    // On an encrypted line no upgrade is left that could lift LOGINDISABLED, hence a different
    // refusal from the one on a plain line.
    QTest::newRow("upgraded: still LOGINDISABLED")
        << SecurityMode::Auto << QByteArray("upgraded") << false << true << disabled
        << NextStep::RefuseNoLogin;
}

void TestTlsPolicy::step() {
    QFETCH(SecurityMode, mode);
    QFETCH(QByteArray, state);
    QFETCH(bool, remembered);
    QFETCH(bool, asked);
    QFETCH(QByteArray, reply);
    QFETCH(NextStep, expected);
    // The state word is spread over four flags. "remote" sets none of them, "remote, accepted"
    // only `plainAccepted`, and "upgraded" both `encrypted` and `afterStartTls`. A misspelt word
    // in a row would therefore pass for a plain line to another machine.
    imap::NegotiationFacts facts;
    facts.mode = mode;
    facts.encrypted = state == "tls" || state == "upgraded";
    facts.loopback = state == "local";
    facts.plainAccepted = state.endsWith("accepted");
    facts.afterStartTls = state == "upgraded";
    facts.tlsRemembered = remembered;
    facts.capabilitiesAsked = asked;
    // Stays an empty optional when the reply has no list, which is what leads to AskCapabilities.
    facts.capabilities = imap::capabilitiesIn(view(reply));
    QCOMPARE(imap::nextStep(facts), expected);
}

void TestTlsPolicy::loopback_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << true;
    QTest::newRow("127.255.0.1") << QByteArray("127.255.0.1") << true;
    QTest::newRow("::1") << QByteArray("::1") << true;
    QTest::newRow("::1 written out") << QByteArray("0:0:0:0:0:0:0:1") << true;
    QTest::newRow("::ffff:127.0.0.1") << QByteArray("::ffff:127.0.0.1") << true;
    // The mapped address in hex groups: 7f01 is 127.1 and 203, short for 0203, is 2.3, so this is
    // 127.1.2.3.
    QTest::newRow("::ffff:7f01:203") << QByteArray("::ffff:7f01:203") << true;
    QTest::newRow("10.0.0.1") << QByteArray("10.0.0.1") << false;
    QTest::newRow("128.0.0.1") << QByteArray("128.0.0.1") << false;
    // The unspecified address means no particular machine, so it is not taken for this one; the
    // same goes for "::" below.
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << false;
    QTest::newRow("::2") << QByteArray("::2") << false;
    QTest::newRow("::") << QByteArray("::") << false;
    QTest::newRow("::ffff:10.0.0.1") << QByteArray("::ffff:10.0.0.1") << false;
    // IPv4-compatible, not mapped: no socket reports the loopback so.
    QTest::newRow("::127.0.0.1") << QByteArray("::127.0.0.1") << false;
    QTest::newRow("1::1") << QByteArray("1::1") << false;
    QTest::newRow("fe80::1 with a scope") << QByteArray("fe80::1%lo") << false;
    // Without a connection the answer is false, so an unknown peer is treated as another machine.
    QTest::newRow("empty: not connected") << QByteArray("") << false;
    // Only numeric addresses count. A name is not looked up, as it could lead anywhere.
    QTest::newRow("a host name") << QByteArray("localhost") << false;
    QTest::newRow("127.0.0.1 with a port") << QByteArray("127.0.0.1:143") << false;
    QTest::newRow("short form 127.1") << QByteArray("127.1") << false;
}

void TestTlsPolicy::loopback() {
    QFETCH(QByteArray, address);
    QFETCH(bool, loopback);
    QCOMPARE(imap::isLoopbackAddress(view(address)), loopback);
}

// No application object is created, so a test added here must not need an event loop.
QTEST_APPLESS_MAIN(TestTlsPolicy)
#include "tst_tls_policy.moc"
