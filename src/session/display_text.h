// Text for the window: bytes from the server as the list shows them, outside text made safe to
// quote in a message, and the entries as the Windows-1251 bytes the program sends and stores.
#pragma once

#include "decode/safe_text.h"

#include <QString>
#include <string>
#include <string_view>

// Bytes as the list shows a value without encoded words (decode/header_text.h): UTF-8 when they are
// valid UTF-8, Windows-1251 otherwise, up to the first zero.
QString displayText(std::string_view bytes);
// Outside text as a message may quote it: see decode/safe_text.h. Every text the program did not
// write itself (a server's words, a certificate's names, a subject) goes through this before it
// reaches a box or the status line.
QString safeText(const QString& text, std::size_t limit = SafeTextLimit);
// A server's words (read as Windows-1251 bytes), trimmed, as a message quotes them.
QString serverText(std::string_view bytes);
// Decoded UTF-16 text as a QString.
QString textOf(std::u16string_view text);
// What an edit holds, as the Windows-1251 bytes the program sends and stores.
std::string toCp1251(const QString& text);
// Whether every character of the text has a Windows-1251 byte.
bool fitsCp1251(const QString& text);
QString fromCp1251(std::string_view bytes);
