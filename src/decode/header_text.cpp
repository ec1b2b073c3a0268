#include "decode/header_text.h"

#include "decode/charset.h"
#include "decode/encoded_word.h"
#include "decode/koi8.h"

#include <optional>

namespace {

const std::string_view RawFallback = "windows-1251";

bool allLinearSpace(std::string_view text) {
    for (const char c : text)
        if (!isLinearSpace(c))
            return false;
    return true;
}

bool isAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// How the bytes outside the encoded words are read: the value decides as a whole, since one mailer
// wrote it in one charset. The words themselves are ASCII and change nothing in the answer.
std::string_view rawCharsetOf(std::string_view value) {
    return charset::isUtf8(value) ? std::string_view("utf-8") : RawFallback;
}

void appendRaw(std::u16string& out, std::string_view bytes, std::string_view rawCharset) {
    if (isAscii(bytes)) {
        out.append(bytes.begin(), bytes.end());
        return;
    }
    charset::appendUtf16(out, bytes, rawCharset);
}

void endAtZero(std::u16string& text) {
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos)
        text.resize(zero);
}

// KOI8-R words keep the text the list has always shown for them: their letters moved to the
// Windows-1251 codes of the same letters, and every other byte read as Windows-1251.
void appendWordText(std::u16string& out, std::string_view bytes, std::string_view name) {
    if (charset::sameCharset(name, "koi8-r"))
        charset::appendUtf16(out, koi8ToCp1251(bytes), RawFallback);
    else
        charset::appendUtf16(out, bytes, name);
}

// Adjacent words in one charset, gathered as bytes until something else comes.
struct Run {
    std::string_view charset;
    std::string bytes;
    bool open = false;
};

} // namespace

std::u16string headerText(std::string_view value) {
    const std::string_view rawCharset = rawCharsetOf(value);
    std::u16string out;
    out.reserve(value.size());
    Run run;
    auto closeRun = [&] {
        if (run.open)
            appendWordText(out, run.bytes, run.charset);
        run.open = false;
    };

    EncodedWordScanner words(value);
    std::size_t plainStart = 0; // start of the text not yet taken
    while (const std::optional<EncodedWord> word = words.next()) {
        const std::string_view between = value.substr(plainStart, word->begin - plainStart);
        const bool adjacent = run.open && allLinearSpace(between);
        if (adjacent && charset::sameCharset(run.charset, word->charset)) {
            run.bytes += wordBytes(*word);
            plainStart = word->end;
            continue;
        }
        // A word nobody can read stays in the plain text as it arrived.
        if (!charset::isKnown(word->charset))
            continue;
        closeRun();
        if (!adjacent)
            appendRaw(out, between, rawCharset);
        run.charset = word->charset;
        run.bytes = wordBytes(*word);
        run.open = true;
        plainStart = word->end;
    }
    closeRun();
    appendRaw(out, value.substr(plainStart), rawCharset);
    endAtZero(out);
    return out;
}

std::u16string plainHeaderText(std::string_view value) {
    std::u16string out;
    appendRaw(out, value, rawCharsetOf(value));
    endAtZero(out);
    return out;
}
