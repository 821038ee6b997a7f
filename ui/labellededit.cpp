#include "ui/labellededit.h"

#include "ui/caption.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMoveEvent>

namespace {

// The gap between a labelled edit and its caption.
constexpr int kLabelSpacing = 3;

}  // namespace

LabelledEdit::LabelledEdit(QWidget* parent, LabelPosition position)
    : QLineEdit(parent), label_(new QLabel(parent)), position_(position)
{
    label_->setBuddy(this);
    label_->setTextFormat(Qt::PlainText);  // captions carry the library's unit texts
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void LabelledEdit::setLabelText(const QString& text)
{
    label_->setText(text);
    placeLabel();
}

void LabelledEdit::setVisible(bool visible)
{
    QLineEdit::setVisible(visible);
    label_->setVisible(visible);
}

void LabelledEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    placeLabel();
}

// The label is as large as its whole caption: above the edit, flush with its left edge, or to its
// left, ending where the edit begins less the gap, centred on the edit's height.
void LabelledEdit::placeLabel()
{
    const QFontMetrics metrics(label_->font());
    const int width = captionWidth(label_);
    const int height = metrics.height();
    const QRect edit = geometry();
    if (position_ == LabelPosition::Above)
        label_->setGeometry(edit.left(), edit.top() - height - kLabelSpacing, width, height);
    else
        label_->setGeometry(edit.left() - width - kLabelSpacing, edit.top() + (edit.height() - height) / 2, width, height);
}
