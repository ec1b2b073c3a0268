/*
 * Builds one string by drawing up to 39 times, each time adding either an entry of a fixed table
 * or one raw byte. Every choice comes from the caller's generator, so a generator in the same
 * state gives the same string again. Nothing makes the result well formed.
 */
#include "random_reply.h"

#include <array>
#include <string_view>

std::string randomReply(std::mt19937& random) {
    // Views into string literals, built once. The NUL entry gives its length because a view made
    // from the bare literal would stop at the NUL and be empty. The twenty-digit literal size fits
    // an unsigned 64-bit number but not a signed one.
    static const std::array<std::string_view, 31> Pieces = {"* ",
                                                            "1",
                                                            "23",
                                                            "0",
                                                            " FETCH (",
                                                            "RFC822.SIZE ",
                                                            "BODY[HEADER.FIELDS (SUBJECT)] ",
                                                            "{",
                                                            "}",
                                                            "{5}\r\n",
                                                            "{0}\r\n",
                                                            "{12345678901234567890}\r\n",
                                                            "\r\n",
                                                            "\n",
                                                            "\r",
                                                            ")",
                                                            "(",
                                                            "\"",
                                                            "\\",
                                                            "bb5 OK done\r\n",
                                                            "bb5",
                                                            "bb55 ok\r\n",
                                                            "* OK ",
                                                            "+ ",
                                                            " ",
                                                            "NIL",
                                                            "[",
                                                            "]",
                                                            "<0>",
                                                            std::string_view("\0", 1),
                                                            "BODY[]<0> "};
    std::string out;
    // The remainder is 0 to 39, and 0 gives an empty string.
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) {
        // A draw of 10 divides by 5, so a raw byte follows: a next draw of 269 gives 13, a
        // carriage return. A draw of 7 picks a piece instead: a next draw of 40 gives index 9, the
        // five-byte literal announcement.
        if (random() % 5 == 0)
            out.push_back(char(random() % 256));
        else
            out += Pieces[random() % Pieces.size()];
    }
    return out;
}
