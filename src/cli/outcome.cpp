#include "cli/outcome.h"

#include "cli/exit_codes.h"

#include <array>

namespace cli {

namespace {

struct Pattern {
    const char* start;  // the text begins with this
    const char* within; // or holds this (either may be null)
    std::optional<int> code;
};

// The first that fits decides; the order puts the narrow ones first.
const std::array<Pattern, 36> Patterns{{
    // Notes that leave the run going.
    {"The unfinished download can't be written down", nullptr, std::nullopt},
    {"The file of trusted certificates and known servers can't be read", nullptr, std::nullopt},
    {"The answer could not be remembered", nullptr, std::nullopt},
    {"The unfinished download of message", nullptr, std::nullopt},
    {"download completed", nullptr, Done},
    // The entries.
    {"Host Name or IP Address is not entered", nullptr, Usage},
    {"The port must be a number", nullptr, Usage},
    {"The mailbox name must not contain", nullptr, Usage},
    {nullptr, "is not a valid integer value", Usage},
    {"The user name and the password can hold only", nullptr, Usage},
    {"The user name and the password must not contain", nullptr, Usage},
    // Login and mailbox.
    {"Login and/or password incorrect", nullptr, LoginRefused},
    {"The server refused STARTTLS", nullptr, LoginRefused},
    {"The server refused the mailbox", nullptr, LoginRefused},
    {"Mailbox does not exist", nullptr, LoginRefused},
    {"The server refused the message headers", nullptr, LoginRefused},
    {"The server refused the list of messages", nullptr, LoginRefused},
    {"The mailbox holds more than", nullptr, LoginRefused},
    {"The server listed more messages", nullptr, LoginRefused},
    {"The server does not offer STARTTLS", nullptr, LoginRefused},
    {"This server was reached over TLS before", nullptr, LoginRefused},
    {"The server accepts the password only over", nullptr, LoginRefused},
    {"The server does not accept a password login", nullptr, LoginRefused},
    {nullptr, "offers no encrypted connection", LoginRefused},
    {"The encrypted connection could not be set up", nullptr, CertRefused},
    // The message.
    {"The mailbox was rebuilt on the server", nullptr, MessageGone},
    {nullptr, "is no longer in the mailbox", MessageGone},
    {nullptr, "is no longer the message whose download", MessageGone},
    {nullptr, "began in the mailbox", MessageGone},
    {"The server refused the block", nullptr, MessageGone},
    {"Message is not selected", nullptr, MessageGone},
    {"The size of message", nullptr, MessageGone},
    // The file.
    {nullptr, "does not end with the bytes of message", NotThisFile},
    {nullptr, "it is not a download of this message", NotThisFile},
    // The line.
    {"The connection was lost", nullptr, LineGivenUp},
    {"The server sent far more", nullptr, LineGivenUp},
}};

} // namespace

QString oneLine(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out.simplified();
}

QStringList outcomeWords() {
    QStringList words;
    for (const Pattern& p : Patterns)
        words << QString::fromUtf8(p.start ? p.start : p.within);
    return words;
}

std::optional<int> exitCodeOf(BoxKind kind, const QString& text) {
    for (const Pattern& p : Patterns) {
        if ((p.start && text.startsWith(QLatin1String(p.start))) ||
            (p.within && text.contains(QLatin1String(p.within))))
            return p.code;
    }
    // What else there is: the file layer's words about the target ("Cannot open file ...",
    // "The file ... was changed by another program"), and the words of a server's answer that
    // could not be read.
    if (text.startsWith(QLatin1String("The server's answer")))
        return LineGivenUp;
    if (kind == BoxKind::Information)
        return std::nullopt;
    if (kind == BoxKind::Error && !text.contains(QLatin1String("file")))
        return LineGivenUp;
    return LocalFileError;
}

} // namespace cli
