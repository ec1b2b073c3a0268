// The Linux password protector: blocks only its own key opens, and a key file that only its user
// can read, made on first use and refused when others could read or change it.
#include "app/password_protection.h"
#include "bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

void writeFileWithMode(const QString& path, const QByteArray& bytes, mode_t mode) {
    writeBytes(path, bytes);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

class TestPasswordProtection : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void keyIsMadeOnFirstUseForTheUserAlone();
    void keyIsKeptFromRunToRun();
    void anotherKeyCannotOpenTheBlock();
    void damagedBlocksAreRefused_data();
    void damagedBlocksAreRefused();
    void untrustedKeyFileIsRefusedAndLeftAlone_data();
    void untrustedKeyFileIsRefusedAndLeftAlone();
    void keyThatCannotBeCreatedIsReported();
};

void TestPasswordProtection::roundTrip_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("secret");
    QTest::newRow("spaces") << QByteArray("  two words  ");
    // Windows-1251 letters, a zero byte and every high byte value.
    QByteArray all("\xCF\xE0\xF0\xEE\xEB\xFC\0x", 8);
    for (int b = 128; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("8-bit and zero bytes") << all;
}

void TestPasswordProtection::roundTrip() {
    QFETCH(QByteArray, plain);
    QTemporaryDir dir;
    SodiumPasswordProtector protector(dir.filePath(QStringLiteral("password.key")));
    QCOMPARE(protector.prepare(), QString());
    const std::string bytes = plain.toStdString();

    const std::optional<std::string> first = protector.protect(bytes);
    const std::optional<std::string> second = protector.protect(bytes);
    QVERIFY(first && second);
    if (!plain.isEmpty())
        QVERIFY(first->find(bytes) == std::string::npos);
    // A fresh nonce each time: equal passwords never give equal lines.
    QVERIFY(*first != *second);
    QCOMPARE(protector.unprotect(*first), std::optional<std::string>(bytes));
    QCOMPARE(protector.unprotect(*second), std::optional<std::string>(bytes));
}

void TestPasswordProtection::keyIsMadeOnFirstUseForTheUserAlone() {
    QTemporaryDir dir;
    // The folder does not exist yet: it is made for the user alone, as is the key.
    const QString folder = dir.filePath(QStringLiteral("config/talviren"));
    const QString keyPath = folder + QStringLiteral("/password.key");
    // With no umask to narrow it, whatever mode the key is created with shows in full.
    const mode_t previousMask = ::umask(0);
    SodiumPasswordProtector protector(keyPath);
    const QString problem = protector.prepare();
    ::umask(previousMask);

    QCOMPARE(problem, QString());
    QCOMPARE(modeOf(keyPath), mode_t(0600));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(contentsOf(keyPath).size(), 32);
    // Nothing else was left beside it (no temporary copy with other permissions).
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("password.key")});
}

void TestPasswordProtection::keyIsKeptFromRunToRun() {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("password.key"));
    std::optional<std::string> block;
    {
        SodiumPasswordProtector first(keyPath);
        block = first.protect("kept");
    }
    QVERIFY(block);
    const QByteArray key = contentsOf(keyPath);
    SodiumPasswordProtector next(keyPath);
    QCOMPARE(next.unprotect(*block), std::optional<std::string>("kept"));
    QCOMPARE(next.prepare(), QString());
    QCOMPARE(contentsOf(keyPath), key);
}

void TestPasswordProtection::anotherKeyCannotOpenTheBlock() {
    QTemporaryDir dir;
    SodiumPasswordProtector mine(dir.filePath(QStringLiteral("mine.key")));
    SodiumPasswordProtector theirs(dir.filePath(QStringLiteral("theirs.key")));
    const std::optional<std::string> block = theirs.protect("their password");
    QVERIFY(block);
    QCOMPARE(mine.prepare(), QString());
    QCOMPARE(mine.unprotect(*block), std::nullopt);
}

void TestPasswordProtection::damagedBlocksAreRefused_data() {
    QTest::addColumn<int>("flipAt"); // -1: cut the block short instead
    QTest::newRow("nonce changed") << 0;
    QTest::newRow("tag changed") << 30;
    QTest::newRow("text changed") << 41;
    QTest::newRow("shorter than nonce and tag") << -1;
}

void TestPasswordProtection::damagedBlocksAreRefused() {
    QFETCH(int, flipAt);
    QTemporaryDir dir;
    SodiumPasswordProtector protector(dir.filePath(QStringLiteral("password.key")));
    std::optional<std::string> block = protector.protect("password");
    QVERIFY(block);
    if (flipAt < 0)
        block->resize(39);
    else
        (*block)[std::size_t(flipAt)] = char((*block)[std::size_t(flipAt)] ^ 1);
    QCOMPARE(protector.unprotect(*block), std::nullopt);
}

void TestPasswordProtection::untrustedKeyFileIsRefusedAndLeftAlone_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("reason");
    QTest::newRow("group may read") << 0640 << 32 << false << QStringLiteral("other users");
    QTest::newRow("others may read") << 0604 << 32 << false << QStringLiteral("other users");
    QTest::newRow("group may write") << 0620 << 32 << false << QStringLiteral("other users");
    QTest::newRow("wrong size") << 0600 << 31 << false << QStringLiteral("damaged");
    QTest::newRow("another owner") << 0600 << 32 << true << QStringLiteral("another user");
}

void TestPasswordProtection::untrustedKeyFileIsRefusedAndLeftAlone() {
    QFETCH(int, mode);
    QFETCH(int, size);
    QFETCH(bool, otherOwner);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("password.key"));

    // A block made while the key was still trusted.
    std::optional<std::string> block;
    {
        SodiumPasswordProtector before(keyPath);
        block = before.protect("password");
    }
    QVERIFY(block);
    QByteArray key = contentsOf(keyPath);
    key.resize(size);
    QVERIFY(QFile::remove(keyPath));
    writeFileWithMode(keyPath, key, mode_t(mode));
    if (otherOwner) {
        if (::geteuid() != 0)
            QSKIP("giving the key file to another user needs root");
        QCOMPARE(::chown(QFile::encodeName(keyPath).constData(), 65534, 65534), 0);
    }

    SodiumPasswordProtector protector(keyPath);
    const QString problem = protector.prepare();
    QVERIFY2(problem.contains(reason), qPrintable(problem));
    QVERIFY(problem.contains(keyPath));
    QCOMPARE(protector.unprotect(*block), std::nullopt);
    QCOMPARE(protector.protect("new"), std::nullopt);
    QCOMPARE(protector.prepare(), problem);
    // Not rewritten: it may be the only way back to passwords saved earlier.
    QCOMPARE(contentsOf(keyPath), key);
    QCOMPARE(modeOf(keyPath), mode_t(mode));
}

void TestPasswordProtection::keyThatCannotBeCreatedIsReported() {
    QTemporaryDir dir;
    // A plain file stands where the key's folder should be.
    const QString blocker = dir.filePath(QStringLiteral("config"));
    writeFileWithMode(blocker, "x", 0600);
    SodiumPasswordProtector protector(blocker + QStringLiteral("/talviren/password.key"));
    const QString problem = protector.prepare();
    QVERIFY2(problem.contains(QStringLiteral("can't be created")), qPrintable(problem));
    QCOMPARE(protector.protect("password"), std::nullopt);
}

QTEST_GUILESS_MAIN(TestPasswordProtection)
#include "tst_password_protection.moc"
