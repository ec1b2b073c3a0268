// The items of an untagged FETCH response ("* n FETCH (name value ...)"), read as the response
// reader hands on the response's lines and literals: the one reader of the item grammar, used by
// the list reply parsers and the block reply reader alike. It names the items the program asks for
// (UID, RFC822.SIZE, FLAGS, the header section, BODY[]<origin>) and hands each value on once it is
// read; a literal's bytes are handed on in the pieces they arrive in and never gathered, so a
// block of megabytes passes through without a copy. Pure: no Qt, no I/O; each byte of a line is
// looked at once, and literal bytes are not looked at.
#pragma once

#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace imap {

// How one item's value was written.
enum class ItemKind {
    Atom,    // a number or an atom, NIL included; value is its text
    Quoted,  // a quoted string; value is the text between the quotes, escapes still in place
    Literal, // {n} CR LF and n bytes; value is those bytes
    List     // a parenthesised list; value runs from "(" to the matching ")" inclusive
};

// What an item is, by its name in any letter case.
enum class ItemName {
    Other,  // an item the program does not ask for: INTERNALDATE, ENVELOPE, BODY[TEXT], ...
    Uid,    // UID
    Size,   // RFC822.SIZE
    Flags,  // FLAGS
    Header, // BODY[HEADER] or BODY[HEADER.FIELDS (...)] (.NOT too), also written BODY.PEEK[...]
    Body,   // BODY[] with or without <origin>; BODY[]<o.k> as some servers echo the length asked
};

struct FetchItem {
    std::string_view name; // as sent, e.g. "RFC822.SIZE", "BODY[HEADER.FIELDS (SUBJECT FROM)]<0>"
    ItemKind kind = ItemKind::Atom;
    // The value as written (see ItemKind). Where the views point, see FetchItemParser::Pieces.
    std::string_view value;
    ItemName what = ItemName::Other;
    bool nil = false;         // the atom NIL, in any letter case
    std::int64_t number = -1; // an atom of digits: its value, up to MaxLiteralBytes; else -1
    // Header and Body: the origin octet <o> the server wrote, 0 and not given when it wrote none.
    std::uint64_t origin = 0;
    bool originGiven = false;
    std::uint64_t literalSize = 0; // a literal's announced size
};

// The bytes an item's value stands for: a literal's bytes, a quoted string without its quotes and
// escapes, an atom's text, and nothing for NIL. A list comes back as written.
std::string itemBytes(const FetchItem& item);

// Why an item list was given up.
enum class ItemFault {
    Malformed,       // the list breaks the grammar, or breaks off at a line end outside a literal
    LiteralTooLarge, // a literal announced beyond MaxLiteralBytes
};

// Where the parser hands on what it reads. Every call has a default that does nothing.
class FetchItemSink {
public:
    virtual ~FetchItemSink() = default;
    // "* n FETCH" has been read: the items that follow are message n's (n may be 0 or anything up
    // to MaxLiteralBytes; whether it is a message number is the caller's question).
    virtual void fetchBegins(std::uint64_t sequence);
    // The first byte of a value has been read: `item` holds its name and kind, no value yet.
    virtual void valueBegins(const FetchItem& item);
    // A literal value's size has been read (its literalSize); its bytes follow through
    // literalBytes(), then item() once they have all passed. Not called for literals inside lists.
    virtual void literalBegins(const FetchItem& item);
    virtual void literalBytes(std::string_view piece);
    // An item whose value has been read whole.
    virtual void item(const FetchItem& item);
    // The item list was given up: nothing more of this response is handed on. Items handed on
    // before stand.
    virtual void malformed(ItemFault fault);
};

class FetchItemParser {
public:
    // How the caller's pieces lie, which decides what the views handed on may show.
    //   Streamed: lines and literal pieces come from socket reads and go away after each call.
    //     Names, atoms and quoted strings are views into the current line, valid during the call
    //     (the name of an item whose value holds a literal is kept by the parser until its item()
    //     call); a literal's value is empty in item() (its bytes came through literalBytes()), and
    //     so is the value of a list that holds a literal.
    //   OneBuffer: the caller feeds a reply it keeps, in one piece, so every line and literal is a
    //     view into that one buffer: all views point into it and stay valid with it, a literal's
    //     value is its whole bytes, a list's value runs from "(" to ")" across its literals.
    enum class Pieces { Streamed, OneBuffer };

    explicit FetchItemParser(Pieces pieces = Pieces::Streamed) : pieces_(pieces) {}

    // Takes each line the response reader finds. An untagged "* n FETCH " line (single spaces,
    // FETCH in any letter case) begins a response, read from its "("; a continued line goes on
    // with the response whose literal it follows; any other line ends what was being read.
    void line(const ReplyLine& line, FetchItemSink& sink);
    // Takes each piece of literal bytes the response reader hands on.
    void literal(std::string_view piece, FetchItemSink& sink);

    // Forgets the response being read.
    void reset();

    // Inside the item list of a FETCH response (between its lines, or in one of its literals).
    bool reading() const { return at_ != At::Idle && at_ != At::Closed && at_ != At::Failed; }
    // The last FETCH response's item list closed with ")" at the end of its line.
    bool closed() const { return at_ == At::Closed; }
    // The last FETCH response's item list was given up.
    bool failed() const { return at_ == At::Failed; }

private:
    enum class At {
        Idle,
        Open,
        NameStart,
        Name,
        Section,
        Value,
        Atom,
        Quoted,
        List,
        ListQuoted,
        LiteralSize,
        LiteralMarked,
        ValueLiteral, // the bytes of an item's literal value
        ListLiteral,  // the bytes of a literal inside a list
        AfterValue,
        Closed,
        Failed,
    };

    void scan(std::string_view text, FetchItemSink& sink);
    void endLine(const ReplyLine& line, FetchItemSink& sink);
    void endName(std::string_view name);
    void endValue(std::string_view value, FetchItemSink& sink);
    void endLiteral(FetchItemSink& sink);
    void useKeptName();
    void fail(ItemFault fault, FetchItemSink& sink);

    Pieces pieces_;
    At at_ = At::Idle;
    At afterLiteral_ = At::AfterValue;
    FetchItem item_;             // the item being read
    std::string name_;           // its name, kept over a literal (Streamed)
    bool nameKept_ = false;      // name_ holds it
    std::size_t nameBegin_ = 0;  // in the current line
    std::size_t valueBegin_ = 0; // in the current line
    std::size_t listDepth_ = 0;
    std::size_t literalDigits_ = 0;
    const char* listBegin_ = nullptr; // the "(" of the list being read
    bool listOnOneLine_ = true;
    const char* literalBegin_ = nullptr; // the first byte of the value literal (OneBuffer)
    const char* lineEnd_ = nullptr;      // just past the last line's text
    std::uint64_t literalLeft_ = 0;
};

} // namespace imap
