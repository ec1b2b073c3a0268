// talviren-imap-get against a real Dovecot: the program's engine run from the command line, as a
// separate process with its own configuration folder. Its list, its downloads (equal to curl's
// bytes, after a SIGKILL and over a cut line too), the file of another message it refuses, and
// its exit code for each way a run can end.
#include "bytes.h"
#include "cut_proxy.h"
#include "dovecot_fixture.h"
#include "download/unfinished_downloads.h"
#include "io/file_layer.h"
#include "store/password_protection.h"
#include "store/settings_file.h"
#include "store/user_config_dir.h"
#include "test_environment.h"
#include "wait_for.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The big message: the fixture's sample of every byte value, some three hundred blocks of the
// smallest size, so that a run can be caught in the middle.
constexpr int BigNumber = 4;

const TestMessage& big() {
    static const std::vector<TestMessage> sample = DovecotFixture::sampleMailbox();
    return sample[std::size_t(DovecotFixture::sampleLargeMessageNumber() - 1)];
}

const std::size_t BigSize = big().raw.size();

// Raw 8-bit bytes of every value, NUL and lone CRs among them, in lines ended by a bare LF, as
// some stores keep a message: Dovecot serves them with CR LF pairs (its size and partial fetches
// count the bytes it serves), so the file is curl's bytes, not these.
constexpr int RawNumber = 5;
std::string rawBareLfMessage() {
    std::string m = "Subject: raw bytes, bare line ends\n\n";
    std::uint32_t state = 12345;
    while (m.size() < 40000) {
        state = state * 1103515245u + 12345u;
        const std::size_t length = (state >> 16) % 90;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            m += char((state >> 16) & 0xff);
        }
        m += '\n';
    }
    return m;
}

std::vector<TestMessage> mailbox() {
    return {
        // Windows-1251 in Base64 and KOI8-R in Base64, as Cyrillic mail writes them.
        {"From: =?koi8-r?B?6dfBzg==?= <ivan@example.ru>\r\n"
         "Subject: =?windows-1251?B?z/Do4uXy?=\r\n"
         "Date: Mon, 3 Mar 2025 09:15:00 +0300\r\n\r\nbody one\r\n",
         false},
        // UTF-8 in quoted-printable.
        {"From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.fr>\r\n"
         "Subject: =?UTF-8?Q?Caf=C3=A9_menu?=\r\n"
         "Date: Thu, 6 Mar 2025 12:30:00 +0100\r\n\r\nbody two\r\n",
         true},
        // A tab inside a field.
        {"From: tab@example.org\r\nSubject: left\tright\r\n"
         "Date: Fri, 7 Mar 2025 10:00:00 +0000\r\n\r\nbody three\r\n",
         false},
        big(),
        {rawBareLfMessage(), false},
    };
}

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestCliDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void listAligned();
    void listTsv();
    void getEqualsCurl();
    void killedAndRunAgain();
    void rawBytesTakenUpFromAnyLength_data();
    void rawBytesTakenUpFromAnyLength();
    void cutLineTakenUpByItself();
    void fileOfAnotherMessageLeftAlone();
    void exitCodes_data();
    void exitCodes();
    void savedEntriesAndPassword();
    void lineLostAndTriesGivenUp_data();
    void lineLostAndTriesGivenUp();
    void unknownCertificateRefusedThenTrusted();

private:
    QString tool() const;
    QStringList connection(quint16 port = 0) const;
    QProcessEnvironment environment(bool password = true) const;
    void start(QProcess& process, const QStringList& arguments, bool password = true);
    Run run(const QStringList& arguments, bool password = true);
    QByteArray curl(int number);

    DovecotFixture server_{mailbox()};
    QTemporaryDir dir_;
    QString home_;
};

void TestCliDovecot::initTestCase() {
    home_ = isolateUserDirs();
    QVERIFY(dir_.isValid());
    QVERIFY2(QFileInfo::exists(tool()), qPrintable(tool()));
    QString error;
    QVERIFY2(server_.start(&error), qPrintable(error));
}

void TestCliDovecot::cleanupTestCase() {
    server_.stop();
}

void TestCliDovecot::init() {
    // Each case starts without remembered downloads or pinned certificates.
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/talviren-imap-downloader"))
        .removeRecursively();
}

QString TestCliDovecot::tool() const {
    return qEnvironmentVariable("TALVIREN_BINARY_DIR") +
           QStringLiteral("/src/cli/talviren-imap-get");
}

QStringList TestCliDovecot::connection(quint16 port) const {
    return {QStringLiteral("--host"), server_.host(),
            QStringLiteral("--port"), QString::number(port ? port : server_.port()),
            QStringLiteral("--user"), QString::fromStdString(server_.user().name)};
}

QProcessEnvironment TestCliDovecot::environment(bool password) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (password)
        env.insert(QStringLiteral("TALVIREN_PASSWORD"),
                   QString::fromStdString(server_.user().password));
    else
        env.remove(QStringLiteral("TALVIREN_PASSWORD"));
    return env;
}

void TestCliDovecot::start(QProcess& process, const QStringList& arguments, bool password) {
    process.setProcessEnvironment(environment(password));
    // No settings.ini of anyone's in the working folder.
    process.setWorkingDirectory(dir_.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool(), arguments);
    QVERIFY(process.waitForStarted(10000));
}

Run TestCliDovecot::run(const QStringList& arguments, bool password) {
    QProcess process;
    start(process, arguments, password);
    // The event loop runs meanwhile: a proxy of the test's own passes the bytes.
    waitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    Run r;
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

QByteArray TestCliDovecot::curl(int number) {
    QString error;
    const QByteArray bytes = server_.curlFetch(number, &error);
    if (bytes.isEmpty())
        qWarning("curl: %s", qPrintable(error));
    return bytes;
}

void TestCliDovecot::listAligned() {
    const Run r = run(QStringList{QStringLiteral("--list")} + connection());
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 7);
    // Each row's texts as the window shows them, and each column starting where its heading does
    // (these texts take one terminal column a character).
    const QStringList columns = {QStringLiteral("NUMBER"), QStringLiteral("UID"),
                                 QStringLiteral("SIZE"),   QStringLiteral("DATE"),
                                 QStringLiteral("FROM"),   QStringLiteral("SUBJECT")};
    const QList<QStringList> rows = {
        {QStringLiteral("1"), QStringLiteral("1"), QString::number(mailbox()[0].raw.size()),
         QStringLiteral("Mon, 3 Mar 2025 09:15:00 +0300"), QStringLiteral("Иван <ivan@example.ru>"),
         QStringLiteral("Привет")},
        {QStringLiteral("2"), QStringLiteral("2"), QString::number(mailbox()[1].raw.size()),
         QStringLiteral("Thu, 6 Mar 2025 12:30:00 +0100"),
         QStringLiteral("Renée <renee@example.fr>"), QStringLiteral("Café menu")},
        {QStringLiteral("3"), QStringLiteral("3"), QString::number(mailbox()[2].raw.size()),
         QStringLiteral("Fri, 7 Mar 2025 10:00:00 +0000"), QStringLiteral("tab@example.org"),
         QStringLiteral("left right")},
    };
    for (int c = 0; c < columns.size(); ++c) {
        const qsizetype heading = lines[0].indexOf(columns[c]);
        QVERIFY(heading >= 0);
        for (int row = 0; row < rows.size(); ++row) {
            const QString& cell = rows[row][c];
            // Numbers are aligned on the right, texts on the left.
            const qsizetype at =
                c < 3 ? lines[row + 1].indexOf(cell, heading + columns[c].size() - cell.size())
                      : lines[row + 1].indexOf(cell, heading);
            QVERIFY2(c < 3 ? at + cell.size() == heading + columns[c].size() : at == heading,
                     qPrintable(lines[row + 1] + QStringLiteral(" / ") + cell));
        }
    }
    QVERIFY(lines[4].startsWith(QStringLiteral("     4    4  %1").arg(BigSize)));
    QVERIFY2(lines[5].startsWith(QStringLiteral("     5    5    %1").arg(curl(RawNumber).size())),
             qPrintable(lines[5]));
    QCOMPARE(lines[6], QString());
}

void TestCliDovecot::listTsv() {
    const Run r =
        run(QStringList{QStringLiteral("--list"), QStringLiteral("--tsv")} + connection());
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 7); // a header, five messages, and the end of the last line
    QCOMPARE(lines[0], QStringLiteral("number\tuid\tsize\tdate\tfrom\tsubject"));
    QCOMPARE(lines[1], QStringLiteral("1\t1\t%1\tMon, 3 Mar 2025 09:15:00 +0300\tИван "
                                      "<ivan@example.ru>\tПривет")
                           .arg(mailbox()[0].raw.size()));
    QCOMPARE(lines[2], QStringLiteral("2\t2\t%1\tThu, 6 Mar 2025 12:30:00 +0100\tRenée "
                                      "<renee@example.fr>\tCafé menu")
                           .arg(mailbox()[1].raw.size()));
    // The tab inside the subject is a space: every line has six fields.
    QCOMPARE(lines[3], QStringLiteral("3\t3\t%1\tFri, 7 Mar 2025 10:00:00 +0000\ttab@example.org\t"
                                      "left right")
                           .arg(mailbox()[2].raw.size()));
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(lines[i].count(QLatin1Char('\t')), 5);
    QCOMPARE(lines[6], QString());
}

void TestCliDovecot::getEqualsCurl() {
    for (const int number : {1, 2, BigNumber, RawNumber}) {
        const QString file = dir_.filePath(QStringLiteral("get-%1.eml").arg(number));
        const Run r =
            run(QStringList{QStringLiteral("--get"), QString::number(number), QStringLiteral("-o"),
                            file, QStringLiteral("--block"), QStringLiteral("10000")} +
                connection());
        QVERIFY2(r.code == 0, r.err.constData());
        // Not a terminal: nothing on standard error when all goes well.
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QCOMPARE(fileBytes(file), curl(number));
    }
    // By UID, the same bytes.
    const QString byUid = dir_.filePath(QStringLiteral("uid.eml"));
    const Run r = run(QStringList{QStringLiteral("--uid"), QString::number(BigNumber),
                                  QStringLiteral("-o"), byUid} +
                      connection());
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(fileBytes(byUid), curl(BigNumber));
}

void TestCliDovecot::rawBytesTakenUpFromAnyLength_data() {
    QTest::addColumn<int>("kept"); // bytes of curl's copy the file starts with
    for (const int kept : {1, 9999, 10000, 10001, 23456}) {
        const QByteArray name = QByteArray::number(kept);
        QTest::newRow(name.constData()) << kept;
    }
    // A file one short of the message, and one that is the whole message already.
    QTest::newRow("one short") << -1;
    QTest::newRow("whole") << 0;
}

void TestCliDovecot::rawBytesTakenUpFromAnyLength() {
    QFETCH(int, kept);
    const QByteArray reference = curl(RawNumber);
    const qsizetype length = kept > 0 ? kept : reference.size() + kept;
    const QString file = dir_.filePath(QStringLiteral("raw-%1.eml").arg(length));
    {
        QFile start(file);
        QVERIFY(start.open(QIODevice::WriteOnly));
        QCOMPARE(start.write(reference.left(length)), length);
    }
    const Run r =
        run(QStringList{QStringLiteral("--get"), QString::number(RawNumber), QStringLiteral("-o"),
                        file, QStringLiteral("--block"), QStringLiteral("10000")} +
            connection());
    QVERIFY2(r.code == 0, r.err.constData());
    const QByteArray saved = fileBytes(file);
    QVERIFY2(saved == reference, qPrintable(firstDifference(saved, reference)));
}

void TestCliDovecot::killedAndRunAgain() {
    // The line stalls in the middle of the message: the run is killed while it waits there.
    CutProxy proxy(server_.host(), server_.port());
    QVERIFY(proxy.isListening());
    proxy.stallAtOffset(qint64(BigSize / 2));
    const QString file = dir_.filePath(QStringLiteral("killed.eml"));
    const QStringList arguments = QStringList{QStringLiteral("--get"),   QString::number(BigNumber),
                                              QStringLiteral("-o"),      file,
                                              QStringLiteral("--block"), QStringLiteral("10000")} +
                                  connection(proxy.port());
    QProcess process;
    start(process, arguments);
    QVERIFY(waitFor([&] { return proxy.stallCount() == 1; }, 60000));
    QVERIFY(waitFor([&] { return QFileInfo(file).size() > 100000; }, 10000));
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    const qint64 left = QFileInfo(file).size();
    QVERIFY(left > 0 && left < qint64(BigSize));
    // Whole blocks only: the file's length is the offset of the next block.
    QCOMPARE(left % 10000, 0);

    // Remembered in the list the window offers from at its next listing.
    UnfinishedDownloads store(unfinishedDownloadsPath(), FileLayer::system());
    const auto recordOf = [&] {
        std::optional<UnfinishedDownload> found;
        for (const UnfinishedDownload& d : store.all())
            if (d.path == QFile::encodeName(file).toStdString())
                found = d;
        return found;
    };
    const std::optional<UnfinishedDownload> record = recordOf();
    QVERIFY(record);
    QCOMPARE(record->uid, std::uint64_t(BigNumber));
    // Noted when the download began; the file holds at least that much.
    QVERIFY(record->bytesOnDisk <= left);
    QCOMPARE(record->mailbox, std::string("INBOX"));

    // The same command again takes it up from the file's length.
    const Run again = run(arguments);
    QVERIFY2(again.code == 0, again.err.constData());
    QCOMPARE(fileBytes(file), curl(BigNumber));
    QVERIFY(!recordOf()); // complete: forgotten
    // Only the rest went over the second line, not the whole message again.
    QVERIFY2(proxy.bytesToClient() < qint64(BigSize) - left + 200000,
             qPrintable(QString::number(proxy.bytesToClient())));
}

void TestCliDovecot::cutLineTakenUpByItself() {
    CutProxy proxy(server_.host(), server_.port());
    QVERIFY(proxy.isListening());
    proxy.cutAtOffset(qint64(BigSize / 3));
    const QString file = dir_.filePath(QStringLiteral("cut.eml"));
    const Run r = run(QStringList{QStringLiteral("--get"), QString::number(BigNumber),
                                  QStringLiteral("-o"), file} +
                      connection(proxy.port()));
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(proxy.cutCount(), 1);
    QVERIFY(proxy.connectionCount() >= 2);
    QCOMPARE(fileBytes(file), curl(BigNumber));
}

void TestCliDovecot::fileOfAnotherMessageLeftAlone() {
    // The start of message 1 is not the start of the big message.
    const QString file = dir_.filePath(QStringLiteral("other.eml"));
    const QByteArray other = curl(1).left(30);
    writeBytes(file, other);
    const Run r = run(QStringList{QStringLiteral("--get"), QString::number(BigNumber),
                                  QStringLiteral("-o"), file} +
                      connection());
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("does not end with the bytes of message"), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1); // one line
    QCOMPARE(fileBytes(file), other);

    // One longer than the message is not this message's either.
    const QByteArray longer(int(mailbox()[0].raw.size()) + 5, 'x');
    writeBytes(file, longer);
    const Run r2 =
        run(QStringList{QStringLiteral("--get"), QStringLiteral("1"), QStringLiteral("-o"), file} +
            connection());
    QCOMPARE(r2.code, 4);
    QCOMPARE(fileBytes(file), longer);
}

void TestCliDovecot::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    const QString missing = QStringLiteral("/nonexistent-folder/m.eml");
    const QString file = QStringLiteral("codes.eml");
    QTest::newRow("0 done") << QStringList{"--get", "2", "-o", file} << true << 0 << "";
    QTest::newRow("1 unknown option")
        << QStringList{"--list", "--bogus"} << true << 1 << "unknown option";
    QTest::newRow("1 password as an argument")
        << QStringList{"--list", "--password", "secret"} << true << 1 << "never";
    QTest::newRow("2 no password and no terminal")
        << QStringList{"--list"} << false << 2 << "No password";
    QTest::newRow("2 login refused") << QStringList{"--list", "--user", "nobody-here"} << true << 2
                                     << "Login and/or password incorrect";
    QTest::newRow("2 mailbox refused")
        << QStringList{"--list", "--mailbox", "Nowhere"} << true << 2 << "Mailbox does not exist";
    QTest::newRow("3 no such number") << QStringList{"--get", "99", "-o", file} << true << 3
                                      << "Message 99 is not in the mailbox";
    QTest::newRow("3 no such UID")
        << QStringList{"--uid", "99", "-o", file} << true << 3 << "UID 99";
    QTest::newRow("7 file can't be made")
        << QStringList{"--get", "1", "-o", missing} << true << 7 << "Cannot open file";
}

void TestCliDovecot::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, password);
    QFETCH(int, code);
    QFETCH(QString, words);
    QStringList all = connection();
    // A --user of the row's own replaces the fixture's.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--user")); at >= 0)
        all.remove(all.indexOf(QStringLiteral("--user")), 2);
    for (QString& a : arguments)
        if (a == QLatin1String("codes.eml"))
            a = dir_.filePath(a);
    QFile::remove(dir_.filePath(QStringLiteral("codes.eml")));
    const Run r = run(arguments + all, password);
    QVERIFY2(r.code == code, r.err.constData());
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(words), r.err.constData());
}

void TestCliDovecot::lineLostAndTriesGivenUp_data() {
    QTest::addColumn<QStringList>("tries");
    QTest::addColumn<int>("connections"); // the run's own, and its tries
    QTest::addColumn<QString>("words");
    QTest::newRow("no retry") << QStringList{"--no-retry"} << 1 << "The connection was lost.";
    QTest::newRow("one try") << QStringList{"--tries", "1"} << 2 << "lost 1 times in a row";
}

void TestCliDovecot::lineLostAndTriesGivenUp() {
    QFETCH(QStringList, tries);
    QFETCH(int, connections);
    QFETCH(QString, words);
    // Every connection is cut in the middle of the message: no try gets a block further.
    CutProxy proxy(server_.host(), server_.port());
    QVERIFY(proxy.isListening());
    proxy.cutConnectionsAt({qint64(BigSize / 2), 2000, 2000});
    const QString file = dir_.filePath(QStringLiteral("lost.eml"));
    QFile::remove(file);
    const Run r = run(QStringList{QStringLiteral("--get"), QString::number(BigNumber),
                                  QStringLiteral("-o"), file} +
                      tries + connection(proxy.port()));
    QVERIFY2(r.code == 5, r.err.constData());
    QVERIFY2(QString::fromLocal8Bit(r.err).contains(words), r.err.constData());
    QCOMPARE(proxy.connectionCount(), connections);
    // What came before the cut stays, in whole blocks, for the next run.
    const QByteArray kept = fileBytes(file);
    QVERIFY(kept.size() > 0);
    QCOMPARE(kept, curl(BigNumber).left(kept.size()));
}

void TestCliDovecot::unknownCertificateRefusedThenTrusted() {
    DovecotFixture tls({{"Subject: over TLS\r\n\r\nbody\r\n", false}});
    tls.enableTls(TestCertificate::SelfSigned);
    QString error;
    QVERIFY2(tls.start(&error), qPrintable(error));
    const QByteArray digest = tls.serverCertificate().digest(QCryptographicHash::Sha256);
    const QString hex = QString::fromLatin1(digest.toHex());
    const QString colons = QString::fromLatin1(digest.toHex(':').toUpper());
    const QStringList arguments = {
        QStringLiteral("--list"), QStringLiteral("--host"),       tls.host(),
        QStringLiteral("--port"), QString::number(tls.tlsPort()), QStringLiteral("--user"),
        QStringLiteral("demo"),   QStringLiteral("--security"),   QStringLiteral("tls")};
    const Run refused = run(arguments);
    QVERIFY2(refused.code == 6, refused.err.constData());
    const QString said = QString::fromLocal8Bit(refused.err);
    QVERIFY2(said.contains(QStringLiteral("127.0.0.1, port %1").arg(tls.tlsPort())),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("SHA-256: ") + colons), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("--trust ") + hex.toUpper()), qPrintable(said));
    QVERIFY(refused.out.isEmpty());

    // Another fingerprint pins nothing.
    QString wrong = hex;
    wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(run(arguments + QStringList{QStringLiteral("--trust"), wrong}).code, 6);

    const Run trusted = run(arguments + QStringList{QStringLiteral("--trust"), colons});
    QVERIFY2(trusted.code == 0, trusted.err.constData());
    QVERIFY(trusted.out.contains("over TLS"));
    // Pinned for that host and port, as the window's Yes pins it.
    const Run again = run(arguments);
    QVERIFY2(again.code == 0, again.err.constData());
    tls.stop();
}

void TestCliDovecot::savedEntriesAndPassword() {
    // The window's settings.ini in the working folder, its password sealed for this server.
    SettingsFile settings({dir_.path(), dir_.path(), userConfigDir()},
                          PasswordProtector::forThisUser(), FileLayer::system());
    QCOMPARE(settings.prepareProtection(), QString());
    settings.save({server_.host(), QString::fromStdString(server_.user().name),
                   QString::fromStdString(server_.user().password), QString::number(server_.port()),
                   QStringLiteral("20000"), QStringLiteral("INBOX"), QStringLiteral("auto")});
    const auto cleanup =
        qScopeGuard([&] { QFile::remove(dir_.filePath(SettingsFile::fileName())); });

    // No option and no TALVIREN_PASSWORD: everything from the saved entries.
    const Run listed = run({QStringLiteral("--list"), QStringLiteral("--tsv")}, false);
    QVERIFY2(listed.code == 0, listed.err.constData());
    QCOMPARE(listed.out.count('\n'), 6); // the heading and five messages

    // The saved password goes only to the server, port, user and security it was saved for.
    const Run otherSecurity = run(
        {QStringLiteral("--list"), QStringLiteral("--security"), QStringLiteral("none")}, false);
    QCOMPARE(otherSecurity.code, 2);
    QVERIFY2(otherSecurity.err.contains("No password"), otherSecurity.err.constData());
    const Run otherHost = run(
        {QStringLiteral("--list"), QStringLiteral("--host"), QStringLiteral("localhost")}, false);
    QCOMPARE(otherHost.code, 2);
    // An option of the same value keeps it.
    const Run sameUser = run({QStringLiteral("--list"), QStringLiteral("--user"),
                              QString::fromStdString(server_.user().name)},
                             false);
    QVERIFY2(sameUser.code == 0, sameUser.err.constData());
}

QTEST_GUILESS_MAIN(TestCliDovecot)
#include "tst_cli_dovecot.moc"
