#include "session/display_text.h"

#include "text/cp1251.h"

namespace {
std::u16string_view unitsOf(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size())};
}
} // namespace

QString fromCp1251(std::string_view bytes) {
    const std::u16string units = cp1251::toUtf16(bytes);
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

QString displayText(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return fromCp1251(zero == std::string_view::npos ? bytes : bytes.substr(0, zero));
}

std::string toCp1251(const QString& text) {
    return cp1251::fromUtf16(unitsOf(text));
}

bool fitsCp1251(const QString& text) {
    return cp1251::representable(unitsOf(text));
}
