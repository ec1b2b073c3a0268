/*
 * Reads and writes whole files, builds repeatable pseudo-random messages and reports where two
 * byte strings part.
 */
#include "bytes.h"

#include <QFile>
#include <QtTest>
#include <algorithm>
#include <cstdint>

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    // Keeps an unreadable file distinct from an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

QString firstDifference(const QByteArray& got, const QByteArray& want) {
    const qsizetype common = std::min(got.size(), want.size());
    qsizetype at = 0;
    // If one is a prefix of the other, this stops at the shorter length: "abc" against "abcd"
    // gives 3.
    while (at < common && got[at] == want[at])
        ++at;
    return QStringLiteral("file has %1 bytes, expected %2; first difference at byte %3")
        .arg(got.size())
        .arg(want.size())
        .arg(at);
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed check returns from this helper, not from its caller.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string messageOf(std::size_t size, unsigned seed) {
    std::string m(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The generator's low bits repeat soonest (the lowest merely alternates), so bits 16 to 23
        // are used.
        m[i] = char((x >> 16) & 0xFF);
    }
    return m;
}

std::string fileBytesStd(const QString& path) {
    return fileBytes(path).toStdString();
}
