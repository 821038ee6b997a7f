// Texts shown on one line: a text from the pump library may hold control characters (a line break,
// a tab) that would break or hide the rest of a line. They are shown as their visible symbols.
#pragma once

#include <QString>

// The text with every control character replaced by a visible symbol of its own: U+0000 to U+001F
// by the control pictures U+2400 to U+241F, DEL by U+2421, the other characters that break a line
// (NEL, the line and paragraph separators) by U+2424 and the remaining C1 controls by U+FFFD; every
// other character is kept, so the text keeps its length.
QString oneLineText(const QString& text);
