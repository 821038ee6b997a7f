#include "homingspinedit.h"

#include "numtext/numtext.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

HomingSpinEdit::HomingSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    // The text is the whole state of the box: there is no separate value to keep in step.
    lineEdit()->setText(QStringLiteral("0"));
}

void HomingSpinEdit::setRange(int minimum, int maximum)
{
    min_ = minimum;
    max_ = std::max(minimum, maximum);
}

int HomingSpinEdit::value() const
{
    const std::optional<int32_t> parsed = numtext::parseInt32(lineEdit()->text().toStdString());
    if (!parsed)
        return min_;
    return std::clamp<int>(*parsed, min_, max_);
}

void HomingSpinEdit::setValue(int value)
{
    lineEdit()->setText(QString::number(std::clamp(value, min_, max_)));
}

void HomingSpinEdit::stepBy(int steps)
{
    // value() is the minimum for a text that is not an integer, so stepping starts there.
    const long long next = static_cast<long long>(value()) + steps;
    setValue(static_cast<int>(std::clamp<long long>(next, min_, max_)));
    lineEdit()->selectAll();
}

QValidator::State HomingSpinEdit::validate(QString& /*input*/, int& /*pos*/) const
{
    // Typed characters are filtered in keyPressEvent; pasted text is kept as it is.
    return QValidator::Acceptable;
}

void HomingSpinEdit::fixup(QString& /*input*/) const {}

QAbstractSpinBox::StepEnabled HomingSpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    const int current = value();
    if (current < max_)
        enabled |= StepUpEnabled;
    if (current > min_ || !numtext::parseInt32(lineEdit()->text().toStdString()))
        enabled |= StepDownEnabled;
    return enabled;
}

void HomingSpinEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Enter || key == Qt::Key_Return) {
        QApplication::beep();
        event->accept();
        return;
    }
    // The page keys do not step this box.
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    // Stepping keys, navigation keys and shortcuts (Ctrl+V pastes unfiltered) go to the box.
    const QString text = event->text();
    if (key == Qt::Key_Up || key == Qt::Key_Down || text.isEmpty()
        || (event->modifiers() & Qt::ControlModifier)) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    for (const QChar c : text) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
        const bool allowed = control || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                             || c == QLatin1Char('+') || c == QLatin1Char('-')
                             || c == QLatin1Char(separator_);
        if (!allowed) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void HomingSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // An integer outside the range becomes the nearer bound; any other text stays as it is.
    const std::optional<int32_t> parsed = numtext::parseInt32(lineEdit()->text().toStdString());
    if (parsed && (*parsed < min_ || *parsed > max_))
        setValue(*parsed);
    QAbstractSpinBox::focusOutEvent(event);
}
