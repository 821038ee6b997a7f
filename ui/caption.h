// Labels that size themselves to their caption: whenever the caption is set, the label becomes as
// wide as the whole caption needs in the label's font, keeping its top-left corner.
#pragma once

#include <QString>

class QLabel;

// The width a label needs to show its whole caption on one line.
int captionWidth(const QLabel* label);

// Sets the caption and fits the label's width to it; a label is never narrower than its minimum
// width (the layout table's width for its first caption).
void setCaption(QLabel* label, const QString& text);
