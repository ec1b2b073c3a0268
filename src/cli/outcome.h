// What a box of the engine means for the tool's exit status: the engine says what went wrong in
// the window's words, and the tool ends with the code those words belong to. A word that does
// not end the run (a note about a store that could not be written, say) gives nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

enum class BoxKind { Warning, Information, Error };

std::optional<int> exitCodeOf(BoxKind kind, const QString& text);

// The pieces of the engine's texts that exitCodeOf looks for, so that a test can find each one
// still in the engine's own words.
QStringList outcomeWords();

// A box's text on one line: the CR that stands for a line break becomes a space.
QString oneLine(const QString& text);

} // namespace cli
