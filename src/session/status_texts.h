// The words of the status line that more than one part of the program writes or compares: the
// connection, the line's security, the program's own tries and the window must agree on them.
#pragma once

#include <QString>

namespace statusText {

inline constexpr char Offline[] = "offline";
inline constexpr char Connected[] = "connected";
inline constexpr char Disconnected[] = "DISCONNECTED";
// A line given up as silent.
inline constexpr char LineStalled[] = "line stalled";
// An attempt to connect that nothing answered: silent like a stalled line.
inline constexpr char NoAnswer[] = "Can't connect: no answer";
// A server that sent more than an answer can hold.
inline constexpr char TooMuchData[] = "too much data";

inline QString of(const char* text) {
    return QString::fromLatin1(text);
}

} // namespace statusText
