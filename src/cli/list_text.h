// The message list as the tool prints it: a table aligned for a terminal, or tab-separated fields
// for scripts. The cells are the texts the window's list shows.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace cli {

struct ListLine {
    QString number;
    QString uid;
    QString size;
    QString date;
    QString from;
    QString subject;
};

// A cell as one field: tabs, line breaks and other control characters become spaces.
QString oneField(const QString& text);
// The header line and one line per message, each ending in a line break.
QString tableText(const std::vector<ListLine>& lines);
QString tsvText(const std::vector<ListLine>& lines);
// The width a text takes on a terminal: two columns for wide (East Asian) characters, none for
// combining marks.
int terminalWidth(const QString& text);

} // namespace cli
