// Small conversions between the tests' QByteArray rows and the program's byte strings, and the
// file reading and comparing the download tests share.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

inline std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

inline QByteArray bytesOf(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The whole file, or "<missing>" when it can't be read.
QByteArray fileBytes(const QString& path);
std::string fileBytesStd(const QString& path);
// A message whose bytes differ from their neighbours' and hold every byte value.
std::string messageOf(std::size_t size, unsigned seed = 1);

// The whole file, or empty when it can't be read.
QByteArray contentsOf(const QString& path);

// Writes the file (replacing it); a failure fails the calling test.
void writeBytes(const QString& path, const QByteArray& bytes);

// Where two byte strings part, for a failure message that says more than "not equal".
QString firstDifference(const QByteArray& got, const QByteArray& want);
