/*
 * Turns the command line into an Options record or one error text, and writes the help text. A
 * single pass over the arguments checks each value by itself as it is read. Only after that pass
 * are the options checked against each other, so the order in which they are given doesn't matter
 * for these checks. The first error ends the parsing, and no options are returned with it.
 */
#include "cli/options.h"

#include "cli/exit_codes.h"
#include "download/retry_schedule.h"

#include <QByteArray>

namespace cli {

namespace {

// Takes the digits 0 to 9 only, so a sign, a space or an empty text gives nullopt, as does a
// number above `most`. `most` must be at least 9, or `most - digit` below could wrap around.
std::optional<std::uint64_t> decimal(const QString& text, std::uint64_t most) {
    // Twenty digits are enough for the largest 64-bit number. Leading zeros count towards them.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c.unicode() - '0');
        // Tests before multiplying, so value can't overflow. With most = 65535 and the text
        // "65536", value is 6553 at the last digit and (65535 - 6) / 10 is 6552, so it is refused.
        // For "65535" the limit is 6553 and the number passes.
        if (value > (most - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<QByteArray> parseFingerprint(const QString& text) {
    QString hex = text;
    // The colons often printed between byte pairs may be there or not; the 64 digits are counted
    // once they are gone.
    hex.remove(QLatin1Char(':'));
    if (hex.size() != 64)
        return std::nullopt;
    for (const QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

ParseResult parseArguments(const QStringList& arguments) {
    Options o;
    bool list = false;
    bool help = false;
    auto fail = [](const QString& error) { return ParseResult{std::nullopt, error}; };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        // Splits at the first '=', so --user=a=b gives the value "a=b", and --host= gives an empty
        // value, not a missing one. Only names with two dashes have this form: -o=x stays whole
        // and is refused as unknown.
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            inlineValue = name.mid(name.indexOf(QLatin1Char('=')) + 1);
            name = name.left(name.indexOf(QLatin1Char('=')));
        }
        // Moves i past the argument it takes, so the loop doesn't read a value again as an option.
        // The next argument is taken as it stands, even when it begins with a dash. Call it once
        // per option.
        auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        // Fails on an inline value, so --list=no is an error and is not read as --list.
        auto flag = [&](bool* target) {
            if (inlineValue)
                return false;
            *target = true;
            return true;
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            if (!flag(&help))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name == QLatin1String("--list")) {
            if (!flag(&list))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name == QLatin1String("--tsv")) {
            if (!flag(&o.tsv))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name == QLatin1String("--quiet") || name == QLatin1String("-q")) {
            if (!flag(&o.quiet))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name == QLatin1String("--no-retry")) {
            if (!flag(&o.noRetry))
                return fail(QStringLiteral("%1 takes no value").arg(name));
        } else if (name == QLatin1String("--password")) {
            // Refused with or without a value, and the message doesn't repeat what was typed.
            return fail(QStringLiteral("the password is never taken as an argument: set "
                                       "TALVIREN_PASSWORD or type it when asked"));
        } else {
            // A name added here needs its own branch below; without one, the option and its value
            // would be accepted and then ignored.
            static const QStringList valued = {
                QStringLiteral("--get"),      QStringLiteral("--uid"),
                QStringLiteral("-o"),         QStringLiteral("--output"),
                QStringLiteral("--host"),     QStringLiteral("--port"),
                QStringLiteral("--user"),     QStringLiteral("--mailbox"),
                QStringLiteral("--security"), QStringLiteral("--block"),
                QStringLiteral("--tries"),    QStringLiteral("--trust")};
            // Comes before value() is called, while i still points at the option the message
            // quotes.
            if (!valued.contains(name))
                return fail(QStringLiteral("unknown option %1").arg(arguments[i]));
            const std::optional<QString> v = value();
            if (!v)
                return fail(QStringLiteral("%1 needs a value").arg(name));
            if (name == QLatin1String("--get")) {
                // The limit makes the cast to std::int64_t below exact.
                const auto n = decimal(*v, INT64_MAX);
                if (!n || *n == 0)
                    return fail(QStringLiteral("--get needs a message number from 1"));
                o.number = std::int64_t(*n);
            } else if (name == QLatin1String("--uid")) {
                // IMAP UIDs are 32-bit numbers and never zero.
                const auto n = decimal(*v, UINT32_MAX);
                if (!n || *n == 0)
                    return fail(QStringLiteral("--uid needs a UID from 1 to 4294967295"));
                o.uid = *n;
            } else if (name == QLatin1String("-o") || name == QLatin1String("--output")) {
                if (v->isEmpty())
                    return fail(QStringLiteral("-o needs a file name"));
                o.output = *v;
            } else if (name == QLatin1String("--host")) {
                o.host = *v;
            } else if (name == QLatin1String("--port")) {
                const auto n = decimal(*v, 65535);
                if (!n || *n == 0)
                    return fail(QStringLiteral("--port needs a number from 1 to 65535"));
                // Kept as text, like the saved port that chooseEntries() may use in its place; the
                // parsed number serves only for the check.
                o.port = *v;
            } else if (name == QLatin1String("--user")) {
                o.user = *v;
            } else if (name == QLatin1String("--mailbox")) {
                o.mailbox = *v;
            } else if (name == QLatin1String("--security")) {
                if (*v != QLatin1String("auto") && *v != QLatin1String("tls") &&
                    *v != QLatin1String("starttls") && *v != QLatin1String("none"))
                    return fail(QStringLiteral("--security is auto, tls, starttls or none"));
                o.security = *v;
            } else if (name == QLatin1String("--block")) {
                const auto n = decimal(*v, INT32_MAX);
                if (!n)
                    return fail(QStringLiteral("--block needs a number of bytes"));
                o.blockSize = *v;
            } else if (name == QLatin1String("--tries")) {
                // The limit and the message both come from RetrySchedule, so they change together.
                // The cast to int below relies on this limit.
                const auto n = decimal(*v, std::uint64_t(RetrySchedule::MostTries));
                if (!n || *n == 0)
                    return fail(QStringLiteral("--tries needs a number from 1 to %1")
                                    .arg(RetrySchedule::MostTries));
                o.tries = int(*n);
            } else if (name == QLatin1String("--trust")) {
                o.trust = parseFingerprint(*v);
                if (!o.trust)
                    return fail(QStringLiteral("--trust needs the certificate's SHA-256 "
                                               "fingerprint (64 hexadecimal digits)"));
            }
        }
    }
    // Stands before the checks on combinations, so --help works without --list or --get and even
    // beside options that clash. An unknown option or a bad value has already ended the parsing by
    // now, with or without --help.
    if (help) {
        o.action = Options::Action::Help;
        return {o, {}};
    }
    // The number and the UID are never zero once set, so either one being present means a download
    // was asked for.
    const bool get = o.number || o.uid;
    if (o.number && o.uid)
        return fail(QStringLiteral("--get and --uid can't be given together"));
    if (list && get)
        return fail(QStringLiteral("--list and --get can't be given together"));
    if (!list && !get)
        return fail(QStringLiteral("nothing to do: give --list, --get N or --uid U"));
    if (o.tsv && !list)
        return fail(QStringLiteral("--tsv goes with --list"));
    // Together with the next test this makes o.output non-empty exactly when a message is to be
    // fetched.
    if (get && o.output.isEmpty())
        return fail(QStringLiteral("--get and --uid need -o FILE"));
    if (!get && !o.output.isEmpty())
        return fail(QStringLiteral("-o goes with --get or --uid"));
    if (o.noRetry && o.tries)
        return fail(QStringLiteral("--tries and --no-retry can't be given together"));
    // Past the checks above, exactly one of --list, --get and --uid was given, so list alone
    // settles the action.
    o.action = list ? Options::Action::List : Options::Action::Get;
    return {o, {}};
}

// The defaults and limits in this text, such as 143, 20000, INBOX and 1 to 10, are written out by
// hand. A change to the constants behind them must be made here too.
QString helpText() {
    QString text = QStringLiteral(
        "Usage: talviren-imap-get --list [--tsv] [connection options]\n"
        "       talviren-imap-get --get N | --uid U -o FILE [--block B] [connection options]\n"
        "\n"
        "Lists a mailbox, or downloads one message byte for byte into FILE in blocks, as the\n"
        "TALVIREN IMAP DOWNLOADER window does. A FILE that holds the start of the message is\n"
        "taken up from its length; one that does not is left as it is.\n"
        "\n"
        "  --list            number, UID, size, date, sender and subject of each message\n"
        "  --tsv             the list as tab-separated fields, for scripts\n"
        "  --get N           downloads message number N\n"
        "  --uid U           downloads the message with UID U\n"
        "  -o FILE           the file the message goes into\n"
        "  --block B         bytes asked for in one block (20000 unless saved; 10000 at least)\n"
        "  --host HOST       the server (default: the window's saved entry)\n"
        "  --port PORT       the port (default: the saved entry, else 143)\n"
        "  --user USER       the user name (default: the saved entry)\n"
        "  --mailbox NAME    the mailbox (default: the saved entry, else INBOX)\n"
        "  --security MODE   auto, tls, starttls or none (default: the saved choice)\n"
        "  --trust SHA256    trusts the server's certificate with this fingerprint and pins it\n"
        "                    for the host and port, as the window's Yes does\n"
        "  --tries N         tries at a lost or stalled line in a row, 1 to 10 (default 10)\n"
        "  --no-retry        gives up at the first lost line\n"
        "  -q, --quiet       nothing on standard error but errors\n"
        "  -h, --help        this text\n"
        "\n"
        "The password is the window's saved one when host, port, user and security are the\n"
        "same, else the environment variable TALVIREN_PASSWORD, else asked for on the terminal.\n"
        "\n"
        "Exit status:\n");
    // Built from the table, so a new exit code shows up in the help once it has a row there.
    for (const ExitCodeWords& row : ExitCodeTable)
        text += QStringLiteral("  %1  %2\n").arg(row.code).arg(QString::fromLatin1(row.words));
    return text;
}

} // namespace cli
