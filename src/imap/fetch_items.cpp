// The grammar is walked a line at a time with the state kept between lines only where a literal
// follows; the response reader has already found where each literal ends, so the two never
// disagree about which bytes are data.
#include "imap/fetch_items.h"

#include "text/text8.h"

namespace imap {
namespace {

// Largest number taken from an atom, a sequence number or an origin: no larger than a literal may
// be, so that sums with sizes stay far from overflow.
constexpr long long MaxNumber = static_cast<long long>(MaxLiteralBytes);

bool startsFolded(std::string_view text, std::string_view foldedPrefix) {
    return text.size() >= foldedPrefix.size() &&
           text8::equalsFolded(text.substr(0, foldedPrefix.size()), foldedPrefix);
}

// The origin after a section's "]": "" (none), "<o>" or "<o.k>". False for anything else.
bool readOrigin(std::string_view after, FetchItem& item) {
    if (after.empty())
        return true;
    // The shortest origin is one digit between the brackets, "<0>", hence three characters.
    if (after.size() < 3 || after.front() != '<' || after.back() != '>')
        return false;
    // "<4096.512>" loses its brackets, then everything from the dot on, which leaves "4096". The
    // length after the dot is dropped without being checked.
    std::string_view digits = after.substr(1, after.size() - 2);
    if (const std::size_t dot = digits.find('.'); dot != std::string_view::npos)
        digits = digits.substr(0, dot);
    const long long o = text8::parseDecimal(digits, MaxNumber);
    if (o < 0)
        return false;
    item.origin = static_cast<std::uint64_t>(o);
    item.originGiven = true;
    return true;
}

// Sets what the item is and its origin from the name alone. The item starts as Other with no
// origin, and stays so on every early return, so a name that is almost right counts as an unknown
// item and not as an error.
void classify(std::string_view name, FetchItem& item) {
    item.what = ItemName::Other;
    item.origin = 0;
    item.originGiven = false;
    if (text8::equalsFolded(name, "uid")) {
        item.what = ItemName::Uid;
        return;
    }
    if (text8::equalsFolded(name, "rfc822.size")) {
        item.what = ItemName::Size;
        return;
    }
    if (text8::equalsFolded(name, "flags")) {
        item.what = ItemName::Flags;
        return;
    }
    const bool peek = startsFolded(name, "body.peek[");
    if (!peek && !startsFolded(name, "body["))
        return;
    // 10 and 5 are the lengths of "body.peek[" and "body[", so rest begins with the section's
    // text.
    const std::string_view rest = name.substr(peek ? 10 : 5);
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
        return;
    const std::string_view section = rest.substr(0, close);
    // The origin is read into a scratch item and copied over only once the section is recognised
    // too; BODY[TEXT]<5> therefore leaves the real item without an origin. An empty section counts
    // as Body only without .PEEK.
    FetchItem typed;
    if (!readOrigin(rest.substr(close + 1), typed))
        return;
    // The download asks for BODY[]<D.K> and BODY.PEEK[]<D.K>; servers answer both as BODY[]<D>.
    if (section.empty() && !peek)
        typed.what = ItemName::Body;
    else if (text8::equalsFolded(section, "header") || startsFolded(section, "header.fields"))
        typed.what = ItemName::Header;
    else
        return;
    item.what = typed.what;
    item.origin = typed.origin;
    item.originGiven = typed.originGiven;
}

} // namespace

void FetchItemSink::fetchBegins(std::uint64_t) {}
void FetchItemSink::valueBegins(const FetchItem&) {}
void FetchItemSink::literalBegins(const FetchItem&) {}
void FetchItemSink::literalBytes(std::string_view) {}
void FetchItemSink::item(const FetchItem&) {}
void FetchItemSink::malformed(ItemFault) {}

std::string itemBytes(const FetchItem& item) {
    switch (item.kind) {
    case ItemKind::Quoted: {
        std::string out;
        out.reserve(item.value.size());
        for (std::size_t i = 0; i < item.value.size(); ++i) {
            // A backslash is dropped and the byte after it taken as it is, so a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and is kept.
            if (item.value[i] == '\\' && i + 1 < item.value.size())
                ++i;
            out.push_back(item.value[i]);
        }
        return out;
    }
    case ItemKind::Atom:
        // Only an atom can mean NIL; a quoted "NIL" is handled above and stays three letters of
        // text.
        if (text8::equalsFolded(item.value, "nil"))
            return {};
        return std::string(item.value);
    case ItemKind::Literal:
    case ItemKind::List:
        break;
    }
    return std::string(item.value);
}

// Keeps pieces_, which is fixed for the parser's life. The list depth, the digit count and the
// name and value positions are left as they are, because scan sets each of them before it uses it.
void FetchItemParser::reset() {
    at_ = At::Idle;
    item_ = FetchItem{};
    nameKept_ = false;
    literalLeft_ = 0;
    listBegin_ = nullptr;
    literalBegin_ = nullptr;
    lineEnd_ = nullptr;
}

void FetchItemParser::line(const ReplyLine& line, FetchItemSink& sink) {
    // Kept for endLiteral: a literal of no bytes has no first byte to point at, so its empty value
    // points here instead.
    lineEnd_ = line.text.data() + line.text.size();
    if (line.kind == LineKind::Continued) {
        // After a literal the same response goes on; after one of another response, nothing.
        if (at_ == At::AfterValue || at_ == At::List) {
            scan(line.text, sink);
            endLine(line, sink);
        } else if (at_ == At::ValueLiteral || at_ == At::ListLiteral) {
            fail(ItemFault::Malformed, sink); // the literal's bytes never came through literal()
        }
        return;
    }
    // Any line that is not a continuation ends the response before it, even one that broke off,
    // and does so without a call to the sink.
    at_ = At::Idle;
    if (line.kind != LineKind::Untagged)
        return;
    // "* n FETCH " and the item list.
    const std::string_view text = line.text;
    if (text.size() < 2 || text[1] != ' ')
        return;
    // For "* 12 FETCH (UID 7)", the number is "12", the word after it is compared with "fetch",
    // and scan is given "(UID 7)".
    const std::string_view rest = text.substr(2);
    const std::string_view number = text8::firstToken(rest);
    const std::string_view afterNumber = text8::afterFirstToken(rest);
    if (number.empty() || !text8::isAllDigits(number) ||
        !text8::equalsFolded(text8::firstToken(afterNumber), "fetch"))
        return;
    const long long sequence = text8::parseDecimal(number, MaxNumber);
    if (sequence < 0)
        return;
    // Set before the sink is called, so that a reset() made inside fetchBegins shows as a changed
    // state and is not overwritten.
    at_ = At::Open;
    sink.fetchBegins(static_cast<std::uint64_t>(sequence));
    if (at_ != At::Open) // the sink reset the parser
        return;
    scan(text8::afterFirstToken(afterNumber), sink);
    endLine(line, sink);
}

void FetchItemParser::literal(std::string_view piece, FetchItemSink& sink) {
    if (at_ != At::ValueLiteral && at_ != At::ListLiteral)
        return;
    const auto n = static_cast<std::uint64_t>(piece.size());
    if (n > literalLeft_) { // more than announced: not the response reader's pieces
        fail(ItemFault::Malformed, sink);
        return;
    }
    // Counts down the announced size over as many pieces as arrive; the literal ends when it
    // reaches 0.
    literalLeft_ -= n;
    // Bytes of a literal inside a list are counted but not handed to the sink. Once they have
    // passed, the next continued line goes on inside the same list.
    if (at_ == At::ListLiteral) {
        if (literalLeft_ == 0)
            at_ = At::List;
        return;
    }
    // Only the first piece sets the start. endLiteral joins it with the announced size into one
    // view, which relies on the pieces of a OneBuffer reply lying next to each other.
    if (literalBegin_ == nullptr)
        literalBegin_ = piece.data();
    sink.literalBytes(piece);
    // The state is tested as well as the count, because reset() also sets literalLeft_ to 0: a
    // sink that resets from literalBytes would otherwise get an item() call for a cleared item.
    if (literalLeft_ == 0 && at_ == At::ValueLiteral)
        endLiteral(sink);
}

void FetchItemParser::endLiteral(FetchItemSink& sink) {
    useKeptName();
    if (pieces_ == Pieces::OneBuffer)
        item_.value = literalBegin_ ? std::string_view(literalBegin_, item_.literalSize)
                                    : std::string_view(lineEnd_, 0);
    else
        item_.value = {};
    // The state moves on before the sink hears of the item, so a reset() from item() is not undone
    // afterwards.
    at_ = At::AfterValue;
    sink.item(item_);
}

void FetchItemParser::fail(ItemFault fault, FetchItemSink& sink) {
    // Set first, so the sink already sees failed() as true during malformed(), and a reset() made
    // there stands.
    at_ = At::Failed;
    sink.malformed(fault);
}

// Clears what the item before left in item_, since one FetchItem is reused for the whole response.
// The kind is a placeholder until the value's first byte decides it.
void FetchItemParser::endName(std::string_view name) {
    item_.name = name;
    nameKept_ = false;
    item_.kind = ItemKind::Atom;
    item_.value = {};
    item_.nil = false;
    item_.number = -1;
    item_.literalSize = 0;
    classify(name, item_);
}

void FetchItemParser::useKeptName() {
    // Pointed to now, not when kept: the parser may have moved since (a reader in a queue).
    if (nameKept_)
        item_.name = name_;
}

void FetchItemParser::endValue(std::string_view value, FetchItemSink& sink) {
    useKeptName();
    item_.value = value;
    // Only atoms get nil and number: UID 4827 gives number 4827, while a quoted "4827" keeps the
    // -1 that endName set.
    if (item_.kind == ItemKind::Atom) {
        item_.nil = text8::equalsFolded(value, "nil");
        item_.number = text8::isAllDigits(value) ? text8::parseDecimal(value, MaxNumber) : -1;
    }
    sink.item(item_);
}

// A state machine over one line: each turn of the loop acts on at_ and either takes bytes or only
// changes state, leaving the byte for the next state. In "(UID 7 BODY[] {5}", "UID" and "7" make
// one item, then "BODY[]" is named and the line stops in LiteralMarked, for endLine to take over.
// at_ outlives the call, so a continued line resumes in AfterValue or List. nameBegin_ and
// valueBegin_ are positions in this line only.
void FetchItemParser::scan(std::string_view text, FetchItemSink& sink) {
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // A sink may reset the parser from any call: reading stops then.
    const auto stopped = [this] { return at_ == At::Idle || at_ == At::Failed; };
    while (i < n) {
        switch (at_) {
        case At::Idle:
        case At::Failed:
            return;
        case At::Open:
            if (s[i] != '(')
                return fail(ItemFault::Malformed, sink);
            at_ = At::NameStart;
            ++i;
            break;
        case At::NameStart: {
            const char c = s[i];
            // Accepted wherever a name could begin, so an empty list "()" closes normally, and so
            // does one with a space before its ")".
            if (c == ')') {
                at_ = At::Closed;
                ++i;
                break;
            }
            if (c == ' ' || c == '(' || c == '"' || c == '{')
                return fail(ItemFault::Malformed, sink);
            // i stays on the name's first byte, so that Name examines it too and a leading "["
            // still opens a section.
            nameBegin_ = i;
            at_ = At::Name;
            break;
        }
        case At::Name:
            while (i < n && at_ == At::Name) {
                const char c = s[i];
                if (c == ' ') {
                    // The name runs up to the space, past any section, so the "<0>" of BODY[]<0>
                    // belongs to it and reaches classify.
                    endName(text.substr(nameBegin_, i - nameBegin_));
                    at_ = At::Value;
                } else if (c == '(' || c == ')' || c == '"' || c == '{') {
                    return fail(ItemFault::Malformed, sink);
                } else if (c == '[') {
                    // A section may hold spaces and parentheses: BODY[HEADER.FIELDS (SUBJECT)].
                    at_ = At::Section;
                }
                ++i;
            }
            break;
        case At::Section: {
            // Everything up to "]" is skipped unread, which keeps the spaces and parentheses of a
            // section from ending the name. Without a "]" the state stays Section and endLine
            // gives the list up.
            const std::size_t close = text.find(']', i);
            if (close == std::string_view::npos) {
                i = n;
                break;
            }
            i = close + 1;
            at_ = At::Name;
            break;
        }
        case At::Value: {
            const char c = s[i];
            // Marks the value's first byte, an opening quote included; the Quoted case therefore
            // starts its view one byte later.
            valueBegin_ = i;
            if (c == '(') {
                item_.kind = ItemKind::List;
                listDepth_ = 1;
                listBegin_ = s + i;
                listOnOneLine_ = true;
                at_ = At::List;
                ++i;
            } else if (c == '"') {
                item_.kind = ItemKind::Quoted;
                at_ = At::Quoted;
                ++i;
            } else if (c == '{') {
                item_.kind = ItemKind::Literal;
                literalDigits_ = 0;
                // Where reading goes on after the literal. This one is the item's whole value; one
                // inside a list sets At::List instead, and endLine tells the two apart by it.
                afterLiteral_ = At::AfterValue;
                at_ = At::LiteralSize;
                ++i;
            } else if (c == ' ' || c == ')') {
                return fail(ItemFault::Malformed, sink);
            } else {
                item_.kind = ItemKind::Atom;
                at_ = At::Atom;
            }
            // Called once the next state is set, so a reset() by the sink is seen by stopped() and
            // not overwritten. The same order holds at each endValue below.
            sink.valueBegins(item_);
            if (stopped())
                return;
            break;
        }
        case At::Atom: {
            while (i < n && s[i] != ' ' && s[i] != ')')
                ++i;
            if (i == n)
                break; // an atom does not end a line: the line end refuses it
            const char c = s[i];
            // The byte that ends an atom also decides what follows: in "7 " another name may come,
            // in "7)" the ")" closes the whole item list. It is stepped over only after the sink
            // has had the value.
            at_ = c == ' ' ? At::NameStart : At::Closed;
            endValue(text.substr(valueBegin_, i - valueBegin_), sink);
            if (stopped())
                return;
            ++i;
            break;
        }
        case At::Quoted:
            // A backslash takes the next byte along, so \" does not end the string. The step of 2
            // can carry i one past n, which is why the test below is >= and i is set back.
            while (i < n && s[i] != '"')
                i += s[i] == '\\' ? 2 : 1;
            if (i >= n) {
                i = n; // a quoted string does not go on over a line end
                break;
            }
            at_ = At::AfterValue;
            // The view leaves out both quotes: with the opening one at 4 and the closing one at 7,
            // it starts at 5 and is 2 bytes long.
            endValue(text.substr(valueBegin_ + 1, i - valueBegin_ - 1), sink);
            if (stopped())
                return;
            ++i;
            break;
        // Looks only for the list's own end. The depth starts at 1 and "(a (b) c)" takes it to 2,
        // back to 1 and then to 0. Quoted strings and literals have their own states, so a
        // parenthesis within them is not counted.
        case At::List:
            while (i < n && at_ == At::List) {
                const char c = s[i++];
                if (c == '"') {
                    at_ = At::ListQuoted;
                } else if (c == '(') {
                    ++listDepth_;
                } else if (c == ')') {
                    if (--listDepth_ == 0) {
                        at_ = At::AfterValue;
                        // When a literal came in between, the "(" lies in an earlier line. That
                        // line is still there in OneBuffer, but gone in Streamed, so the value is
                        // left empty there.
                        const bool whole = listOnOneLine_ || pieces_ == Pieces::OneBuffer;
                        endValue(whole
                                     ? std::string_view(listBegin_, std::size_t(s + i - listBegin_))
                                     : std::string_view(),
                                 sink);
                        if (stopped())
                            return;
                    }
                } else if (c == '{') {
                    literalDigits_ = 0;
                    afterLiteral_ = At::List;
                    at_ = At::LiteralSize;
                }
            }
            break;
        case At::ListQuoted:
            while (i < n && s[i] != '"')
                i += s[i] == '\\' ? 2 : 1;
            if (i >= n) {
                i = n;
                break;
            }
            at_ = At::List;
            ++i;
            break;
        case At::LiteralSize:
            // The digits are only counted, never turned into a number, because endLine takes the
            // size from the response reader. At least 1 and at most 18 are accepted, so "{}" is
            // refused.
            if (text8::isDigit(s[i]) && literalDigits_ < 18)
                ++literalDigits_;
            else if (s[i] == '}' && literalDigits_ > 0)
                at_ = At::LiteralMarked;
            else
                return fail(ItemFault::Malformed, sink);
            ++i;
            break;
        case At::LiteralMarked: // a literal's size must end its line
        case At::Closed:        // nothing after the list's ")"
        case At::ValueLiteral:
        case At::ListLiteral:
            return fail(ItemFault::Malformed, sink);
        // After a quoted string, a list or a literal, only a space or the closing ")" may come;
        // "(FLAGS ()UID 7)" is malformed.
        case At::AfterValue:
            if (s[i] == ' ')
                at_ = At::NameStart;
            else if (s[i] == ')')
                at_ = At::Closed;
            else
                return fail(ItemFault::Malformed, sink);
            ++i;
            break;
        }
    }
}

// Decides what the end of the line means for the state scan stopped in. A closed list is complete;
// otherwise the line must have ended in a literal's size, and the parser is set up to take that
// literal's bytes.
void FetchItemParser::endLine(const ReplyLine& line, FetchItemSink& sink) {
    if (at_ == At::Closed || at_ == At::Idle || at_ == At::Failed)
        return;
    // Only a literal's size ends a line inside the item list; the response reader has read the
    // same size from the line's end.
    if (at_ != At::LiteralMarked || line.literal == LiteralMark::None)
        return fail(ItemFault::Malformed, sink);
    if (line.literal == LiteralMark::TooLarge)
        return fail(ItemFault::LiteralTooLarge, sink);
    literalLeft_ = line.literalSize;
    // Copied once per item. When a list holds a second literal, item_.name still points into the
    // first line, which is gone by then, so copying again would read dead memory.
    if (pieces_ == Pieces::Streamed && !nameKept_) {
        // The name's line goes away with the literal's first bytes.
        name_.assign(item_.name);
        nameKept_ = true;
    }
    if (afterLiteral_ == At::List) {
        listOnOneLine_ = false;
        // A literal of no bytes has no pieces to wait for, so the list goes on at once with the
        // next line.
        at_ = literalLeft_ == 0 ? At::List : At::ListLiteral;
        return;
    }
    item_.literalSize = line.literalSize;
    literalBegin_ = nullptr;
    at_ = At::ValueLiteral;
    useKeptName();
    sink.literalBegins(item_);
    // An announced size of 0 ends the literal here, because literal() need not be called for it.
    // The state is tested first because the sink may have reset the parser in literalBegins.
    if (at_ == At::ValueLiteral && literalLeft_ == 0)
        endLiteral(sink);
}

} // namespace imap
