#include "decode/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <memory>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<UChar, char16_t>, "ICU's UTF-16 unit is char16_t");

namespace charset {
namespace {

// Longer names are no charset names at all; ICU refuses them anyway.
constexpr std::size_t LongestName = UCNV_MAX_CONVERTER_NAME_LENGTH - 1;
// Distinct names kept per thread: a mailbox uses a handful, and a hostile one naming thousands
// must not grow the table without end.
constexpr std::size_t CachedNames = 32;

// Labels that mail uses for a charset whose superset is what mailers really write: text labelled
// GB2312 or GBK often holds GBK or GB18030 characters, text labelled ISO-8859-1 holds the
// Windows-1252 quotes and dashes, and text labelled EUC-KR holds the Hangul that only Windows-949
// has. The superset reads the labelled charset's own bytes the same.
struct Promotion {
    const char* label;
    const char* superset;
};
constexpr Promotion Promotions[] = {
    {"gb2312", "gb18030"},
    {"gbk", "gb18030"},
    {"iso-8859-1", "windows-1252"},
    {"euc-kr", "windows-949"},
};

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Every byte a charset can't read becomes U+FFFD. ICU's own substitute callback writes U+001A
// instead for some single-byte charsets.
void writeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* error) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    static const UChar Replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &Replacement, 1, 0, error);
}

Converter open(const std::string& name) {
    UErrorCode error = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.c_str(), &error));
    if (U_FAILURE(error))
        return nullptr;
    ucnv_setToUCallBack(converter.get(), writeReplacement, nullptr, nullptr, nullptr, &error);
    return U_FAILURE(error) ? nullptr : std::move(converter);
}

std::string canonicalName(const UConverter* converter) {
    UErrorCode error = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter, &error);
    return U_FAILURE(error) || !name ? std::string() : std::string(name);
}

// Charset names as MIME writes them: letters, digits and a few marks. Anything else (a comma would
// pass options to ICU, a zero byte would cut the name short) names no charset.
bool plausibleName(std::string_view name) {
    if (name.empty() || name.size() > LongestName)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                        c == '+' || c == '(' || c == ')';
        if (!ok)
            return false;
    }
    return true;
}

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Entry {
    std::string name;      // as looked up, folded
    Converter converter;   // none when ICU knows no such charset
    std::string canonical; // ICU's name of the converter used
};

class Converters {
public:
    const Entry& find(std::string_view name) {
        const std::string key = folded(name);
        for (const Entry& entry : entries_)
            if (entry.name == key)
                return entry;
        if (entries_.size() >= CachedNames)
            entries_.clear();
        Entry entry{key, nullptr, {}};
        if (plausibleName(key)) {
            entry.converter = open(key);
            if (entry.converter) {
                entry.canonical = canonicalName(entry.converter.get());
                promote(entry);
            }
        }
        entries_.push_back(std::move(entry));
        return entries_.back();
    }

private:
    void promote(Entry& entry) {
        if (promotionSources_.empty())
            for (const Promotion& promotion : Promotions) {
                const Converter source = open(promotion.label);
                promotionSources_.push_back(source ? canonicalName(source.get()) : std::string());
            }
        for (std::size_t i = 0; i < promotionSources_.size(); ++i) {
            if (promotionSources_[i].empty() || promotionSources_[i] != entry.canonical)
                continue;
            if (Converter superset = open(Promotions[i].superset)) {
                entry.canonical = canonicalName(superset.get());
                entry.converter = std::move(superset);
            }
            return;
        }
    }

    std::vector<Entry> entries_;
    std::vector<std::string> promotionSources_;
};

Converters& converters() {
    thread_local Converters perThread;
    return perThread;
}

void convert(UConverter* converter, std::u16string& out, std::string_view bytes) {
    if (bytes.empty())
        return;
    ucnv_resetToUnicode(converter);
    const char* source = bytes.data();
    const char* const sourceEnd = source + bytes.size();
    std::size_t written = out.size();
    out.resize(written + bytes.size() + 4);
    for (;;) {
        UChar* target = out.data() + written;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, out.data() + out.size(), &source, sourceEnd, nullptr,
                       true, &error);
        written = std::size_t(target - out.data());
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() + std::size_t(sourceEnd - source) + 4);
            continue;
        }
        if (U_FAILURE(error)) {
            // The callback answers every fault in the bytes; whatever else stopped the converter,
            // the rest is marked unreadable rather than dropped silently.
            out.resize(written);
            out.push_back(u'\uFFFD');
            return;
        }
        break;
    }
    out.resize(written);
}

// Charsets that carry UTF-16 units themselves (UTF-7, UTF-16, ...) can bring a surrogate without
// its partner; such a unit is no character and is shown as unreadable.
void replaceLoneSurrogates(std::u16string& text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            text[i] = u'\uFFFD';
    }
}

} // namespace

bool appendUtf16(std::u16string& out, std::string_view bytes, std::string_view name) {
    const Entry& entry = converters().find(name);
    if (!entry.converter)
        return false;
    const std::size_t from = out.size();
    convert(entry.converter.get(), out, bytes);
    replaceLoneSurrogates(out, from);
    return true;
}

bool isKnown(std::string_view name) {
    return converters().find(name).converter != nullptr;
}

bool sameCharset(std::string_view a, std::string_view b) {
    const std::string first = converters().find(a).canonical;
    if (first.empty())
        return false;
    return first == converters().find(b).canonical;
}

bool isUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace charset
