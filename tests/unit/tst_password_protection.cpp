// The Linux password protector: blocks only its own key opens, each only with the server, port,
// user name and security bytes it was sealed with; blocks of the earlier unbound form no longer
// open; and a key file that only
// its user can read, made on first use and refused when others could read or change it (or when
// it is no regular file at all).
#include "app/password_protection.h"
#include "bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const std::string Binding = "host 16:mail.example.org port 3:993 user 3:bob security 3:tls";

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
    void blockOpensOnlyWithItsBinding_data();
    void blockOpensOnlyWithItsBinding();
    void unboundFormDoesNotOpen();
    void keyThatIsNoRegularFileIsRefusedWithoutWaiting_data();
    void keyThatIsNoRegularFileIsRefusedWithoutWaiting();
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

    const std::optional<std::string> first = protector.protect(bytes, Binding);
    const std::optional<std::string> second = protector.protect(bytes, Binding);
    QVERIFY(first && second);
    if (!plain.isEmpty())
        QVERIFY(first->find(bytes) == std::string::npos);
    // A fresh nonce each time: equal passwords never give equal lines.
    QVERIFY(*first != *second);
    QCOMPARE(protector.unprotect(*first, Binding), std::optional<std::string>(bytes));
    QCOMPARE(protector.unprotect(*second, Binding), std::optional<std::string>(bytes));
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
        block = first.protect("kept", Binding);
    }
    QVERIFY(block);
    const QByteArray key = contentsOf(keyPath);
    SodiumPasswordProtector next(keyPath);
    QCOMPARE(next.unprotect(*block, Binding), std::optional<std::string>("kept"));
    QCOMPARE(next.prepare(), QString());
    QCOMPARE(contentsOf(keyPath), key);
}

void TestPasswordProtection::anotherKeyCannotOpenTheBlock() {
    QTemporaryDir dir;
    SodiumPasswordProtector mine(dir.filePath(QStringLiteral("mine.key")));
    SodiumPasswordProtector theirs(dir.filePath(QStringLiteral("theirs.key")));
    const std::optional<std::string> block = theirs.protect("their password", Binding);
    QVERIFY(block);
    QCOMPARE(mine.prepare(), QString());
    QCOMPARE(mine.unprotect(*block, Binding), std::nullopt);
}

void TestPasswordProtection::damagedBlocksAreRefused_data() {
    QTest::addColumn<int>("flipAt"); // -1: cut the block short instead
    // Nonce (24 bytes), the 8 bytes of "password", then the tag (16 bytes).
    QTest::newRow("nonce changed") << 0;
    QTest::newRow("text changed") << 30;
    QTest::newRow("tag changed") << 41;
    QTest::newRow("shorter than nonce and tag") << -1;
}

void TestPasswordProtection::damagedBlocksAreRefused() {
    QFETCH(int, flipAt);
    QTemporaryDir dir;
    SodiumPasswordProtector protector(dir.filePath(QStringLiteral("password.key")));
    std::optional<std::string> block = protector.protect("password", Binding);
    QVERIFY(block);
    if (flipAt < 0)
        block->resize(39);
    else
        (*block)[std::size_t(flipAt)] = char((*block)[std::size_t(flipAt)] ^ 1);
    QCOMPARE(protector.unprotect(*block, Binding), std::nullopt);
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
        block = before.protect("password", Binding);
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
    QCOMPARE(protector.unprotect(*block, Binding), std::nullopt);
    QCOMPARE(protector.protect("new", Binding), std::nullopt);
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
    QCOMPARE(protector.protect("password", Binding), std::nullopt);
}

void TestPasswordProtection::blockOpensOnlyWithItsBinding_data() {
    QTest::addColumn<QByteArray>("other");
    QTest::newRow("another host") << QByteArray(
        "host 16:evil.example.org port 3:993 user 3:bob security 3:tls");
    QTest::newRow("another port") << QByteArray(
        "host 16:mail.example.org port 3:143 user 3:bob security 3:tls");
    QTest::newRow("another user") << QByteArray(
        "host 16:mail.example.org port 3:993 user 3:eve security 3:tls");
    QTest::newRow("another security choice")
        << QByteArray("host 16:mail.example.org port 3:993 user 3:bob security 4:none");
    QTest::newRow("host and user alone, as earlier versions sealed")
        << QByteArray("host 16:mail.example.org user 3:bob");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("one byte more") << QByteArray::fromStdString(Binding + " ");
    QTest::newRow("one byte less") << QByteArray::fromStdString(Binding.substr(1));
}

void TestPasswordProtection::blockOpensOnlyWithItsBinding() {
    QFETCH(QByteArray, other);
    QTemporaryDir dir;
    SodiumPasswordProtector protector(dir.filePath(QStringLiteral("password.key")));
    const std::optional<std::string> block = protector.protect("password", Binding);
    QVERIFY(block);
    QCOMPARE(protector.unprotect(*block, other.toStdString()), std::nullopt);
    QCOMPARE(protector.unprotect(*block, Binding), std::optional<std::string>("password"));
}

// A block of the earliest form, sealed with the same key and nothing beside the password: it says
// nothing of where the password may go, so no binding opens it.
void TestPasswordProtection::unboundFormDoesNotOpen() {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("password.key"));
    SodiumPasswordProtector protector(keyPath);
    QCOMPARE(protector.prepare(), QString());
    const QByteArray key = contentsOf(keyPath);
    QCOMPARE(key.size(), int(crypto_secretbox_KEYBYTES));

    const std::string plain = "saved before";
    std::string block(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(block.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                          reinterpret_cast<const unsigned char*>(key.constData()));

    QCOMPARE(protector.unprotect(block, Binding), std::nullopt);
    QCOMPARE(protector.unprotect(block, {}), std::nullopt);
}

void TestPasswordProtection::keyThatIsNoRegularFileIsRefusedWithoutWaiting_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("character device") << QStringLiteral("device");
    QTest::newRow("folder") << QStringLiteral("folder");
}

void TestPasswordProtection::keyThatIsNoRegularFileIsRefusedWithoutWaiting() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("password.key"));
    const QByteArray path = QFile::encodeName(keyPath);
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "device") {
        // The same device as /dev/null: endless to read from, never a key.
        if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    } else {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    }

    // An open that waited for a writer to come would end the test here instead of hanging it.
    ::alarm(20);
    SodiumPasswordProtector protector(keyPath);
    const QString problem = protector.prepare();
    const std::optional<std::string> block = protector.protect("password", Binding);
    ::alarm(0);

    QVERIFY2(problem.contains(QStringLiteral("is not a regular file")), qPrintable(problem));
    QVERIFY(problem.contains(keyPath));
    QCOMPARE(block, std::nullopt);
    // Left where it is, as it is: not replaced by a new key.
    struct stat st {};
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(!S_ISREG(st.st_mode));
}

QTEST_GUILESS_MAIN(TestPasswordProtection)
#include "tst_password_protection.moc"
