#include "ui/caption.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

int captionWidth(const QLabel* label)
{
    // The label's own measure rounds the caption's advance up; the painted glyphs may reach a
    // pixel further than the advance, so that is taken too.
    const QFontMetrics metrics(label->font());
    const int inked = metrics.boundingRect(label->text()).right() + 1;
    return std::max(label->sizeHint().width(), inked);
}

void setCaption(QLabel* label, const QString& text)
{
    label->setText(text);
    label->resize(std::max(captionWidth(label), label->minimumWidth()), label->height());
}
