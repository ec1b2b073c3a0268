// What a box of the engine means for the tool's exit status: the engine says what went wrong in
// the window's words, and the tool ends with the code those words belong to. A word that does
// not end the run (a note about a store that could not be written, say) gives nothing.
#pragma once

#include <QString>
#include <optional>

namespace cli {

enum class BoxKind { Warning, Information, Error };

std::optional<int> exitCodeOf(BoxKind kind, const QString& text);

// A box's text on one line: the CR that stands for a line break becomes a space.
QString oneLine(const QString& text);

} // namespace cli
