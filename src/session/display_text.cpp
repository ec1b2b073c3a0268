/*
 * Hands text between QString, UTF-16 views and byte strings, leaving the decoding to the functions
 * it calls. The casts rely on QChar and char16_t both being one 16-bit unit. textOf() copies, so
 * no returned QString points into its argument.
 */
#include "session/display_text.h"

#include "decode/header_text.h"
#include "text/cp1251.h"

QString fromCp1251(std::string_view bytes) {
    return textOf(cp1251::toUtf16(bytes));
}

QString displayText(std::string_view bytes) {
    return textOf(plainHeaderText(bytes));
}

QString safeText(const QString& text, std::size_t limit) {
    return textOf(::safeText(
        {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())}, limit));
}

QString serverText(std::string_view bytes) {
    // Trimmed first, so blanks around the words are gone before the limit applies.
    return safeText(fromCp1251(bytes).trimmed());
}

QString textOf(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

std::string toCp1251(const QString& text) {
    return cp1251::fromUtf16(
        {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())});
}

bool fitsCp1251(const QString& text) {
    return cp1251::representable(
        {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())});
}
