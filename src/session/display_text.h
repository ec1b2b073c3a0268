// Text for the window: bytes from the server as the list shows them, and the entries as the
// Windows-1251 bytes the program sends and stores.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// Bytes as the list shows a value without encoded words (decode/header_text.h): UTF-8 when they are
// valid UTF-8, Windows-1251 otherwise, up to the first zero.
QString displayText(std::string_view bytes);
// Decoded UTF-16 text as a QString.
QString textOf(std::u16string_view text);
// What an edit holds, as the Windows-1251 bytes the program sends and stores.
std::string toCp1251(const QString& text);
// Whether every character of the text has a Windows-1251 byte.
bool fitsCp1251(const QString& text);
QString fromCp1251(std::string_view bytes);
