// Display text: Windows-1251 bytes as the window shows them, up to the first zero byte.
#pragma once

#include <QString>
#include <string>
#include <string_view>

QString displayText(std::string_view bytes);
// What an edit holds, as the Windows-1251 bytes the program sends and stores.
std::string toCp1251(const QString& text);
bool fitsCp1251(const QString& text);
QString fromCp1251(std::string_view bytes);
