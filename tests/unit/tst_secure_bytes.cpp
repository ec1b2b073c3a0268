// Bytes wiped after use: what they hold through appends, moves and copies, and that every block
// of memory they give back (on clear, on growing, on destruction) is all zeros by then.
#include "release_watch.h"
#include "text/secure_bytes.h"

#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<ReleaseWatch::Release>& releases = ReleaseWatch::releases();

} // namespace

class TestSecureBytes : public QObject {
    Q_OBJECT
private slots:
    void init() { watch_ = std::make_unique<ReleaseWatch>(); }
    void cleanup() { watch_.reset(); }
    void holdsWhatWasAppended();
    void destructionWipes();
    void clearWipesAndEmpties();
    void growingWipesTheSmallerBlock();
    void moveTakesTheBlockAlong();
    void copyIsABlockOfItsOwn();
    void emptyHoldsNoBlock();
    void wipeOverwritesWhatItIsGiven();

private:
    std::unique_ptr<ReleaseWatch> watch_;
};

void TestSecureBytes::holdsWhatWasAppended() {
    SecureBytes bytes("pass");
    bytes.append(' ');
    bytes.append(std::string_view("w\0rd", 4));
    QCOMPARE(bytes.size(), std::size_t(9));
    QVERIFY(bytes == std::string_view("pass w\0rd", 9));
    QVERIFY(!bytes.empty());
    bytes.append(std::string(1000, 'x'));
    QCOMPARE(bytes.size(), std::size_t(1009));
    QVERIFY(bytes.view().starts_with(std::string_view("pass w\0rd", 9)));
    QVERIFY(bytes.view().ends_with(std::string(1000, 'x')));
}

void TestSecureBytes::destructionWipes() {
    {
        SecureBytes bytes("secret");
        QVERIFY(releases.empty());
    }
    QCOMPARE(releases.size(), std::size_t(1));
    QVERIFY(releases[0].capacity >= 6);
    QVERIFY(releases[0].wiped);
}

void TestSecureBytes::clearWipesAndEmpties() {
    SecureBytes bytes("secret");
    bytes.clear();
    QCOMPARE(releases.size(), std::size_t(1));
    QVERIFY(releases[0].wiped);
    QVERIFY(bytes.empty());
    QCOMPARE(bytes.view(), std::string_view());
    // Usable again, and given back once more at the end.
    bytes.append("again");
    QVERIFY(bytes == std::string_view("again"));
    bytes = SecureBytes();
    QCOMPARE(releases.size(), std::size_t(2));
    QVERIFY(ReleaseWatch::allWiped());
}

void TestSecureBytes::growingWipesTheSmallerBlock() {
    SecureBytes bytes;
    bytes.reserve(4);
    bytes.append("abcd");
    QVERIFY(releases.empty());
    // Past the room reserved: the bytes move to a larger block, the old one is wiped.
    bytes.append("efgh");
    QCOMPARE(releases.size(), std::size_t(1));
    QCOMPARE(releases[0].capacity, std::size_t(4));
    QVERIFY(releases[0].wiped);
    QVERIFY(bytes == std::string_view("abcdefgh"));
    // Room reserved ahead: appends within it move nothing.
    SecureBytes line;
    line.reserve(13);
    for (const char* part : {"bb1 ", "LOGIN ", "x\r\n"})
        line.append(part);
    QCOMPARE(releases.size(), std::size_t(1));
}

void TestSecureBytes::moveTakesTheBlockAlong() {
    SecureBytes first("secret");
    const char* block = first.data();
    SecureBytes second(std::move(first));
    QVERIFY(second.data() == block);
    QVERIFY(second == std::string_view("secret"));
    QVERIFY(first.empty()); // NOLINT(bugprone-use-after-move): a moved-from object is empty
    QVERIFY(releases.empty());
    SecureBytes third("other");
    third = std::move(second);
    // The block third held before is given back wiped; nothing was copied.
    QCOMPARE(releases.size(), std::size_t(1));
    QVERIFY(releases[0].wiped);
    QVERIFY(third.data() == block);
}

void TestSecureBytes::copyIsABlockOfItsOwn() {
    const SecureBytes original("secret");
    SecureBytes copy = original.copy();
    QVERIFY(copy == original);
    QVERIFY(copy.data() != original.data());
    copy.clear();
    QVERIFY(original == std::string_view("secret"));
    QCOMPARE(releases.size(), std::size_t(1));
    QVERIFY(releases[0].wiped);
}

void TestSecureBytes::emptyHoldsNoBlock() {
    {
        SecureBytes none;
        SecureBytes fromNothing{std::string_view()};
        none.append(std::string_view());
        QVERIFY(none.empty() && fromNothing.empty());
        QVERIFY(none.data() == nullptr);
    }
    QVERIFY(releases.empty());
}

void TestSecureBytes::wipeOverwritesWhatItIsGiven() {
    char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    SecureBytes::wipe(buffer, 6);
    QCOMPARE(std::string_view(buffer, 8), std::string_view("\0\0\0\0\0\0!!", 8));

    std::string opened = "a password a library handed over";
    SecureBytes::wipe(opened);
    QVERIFY(opened.empty());
}

QTEST_MAIN(TestSecureBytes)
#include "tst_secure_bytes.moc"
