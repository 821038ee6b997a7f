#include "ui/homingspinedit.h"

#include "numtext/numtext.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>

#include <algorithm>

namespace {

// The platform's look, except that no modifier key multiplies a step: Ctrl with the arrow keys or
// the wheel steps by one like the plain keys.
class SingleStepStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_SpinBox_StepModifier)
            return Qt::NoModifier;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* singleStepStyle()
{
    // One for the whole program, never destroyed: every homing box uses it.
    static QStyle* const style = new SingleStepStyle;
    return style;
}

// A character the user may type into the box: a digit, a sign, the decimal separator or a control
// character (backspace and the like).
bool typable(QChar c, char separator)
{
    const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
    return control || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
           || c == QLatin1Char('-') || c == QLatin1Char(separator);
}

}  // namespace

HomingSpinEdit::HomingSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setStyle(singleStepStyle());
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
    // Stepping keys, navigation keys and shortcuts (Ctrl+V pastes unfiltered) go to the box. Ctrl
    // with Alt is no shortcut: it is how AltGr reaches a program on Windows, and types characters.
    const QString text = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shortcut = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    if (key == Qt::Key_Up || key == Qt::Key_Down || text.isEmpty() || shortcut) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    for (const QChar c : text) {
        if (!typable(c, separator_)) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

// Text an input method commits is typed text too: refused with a beep unless every character may
// be typed. The text being composed is shown as the input method gives it. (The box hands input
// method events to its edit field in event(), before any handler of its own.)
bool HomingSpinEdit::event(QEvent* event)
{
    if (event->type() == QEvent::InputMethod) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        const QString commit = input->commitString();
        const bool refused =
            std::any_of(commit.begin(), commit.end(), [this](QChar c) { return !typable(c, separator_); });
        if (refused) {
            QApplication::beep();
            QInputMethodEvent composing(input->preeditString(), input->attributes());
            QAbstractSpinBox::event(&composing);
            event->accept();
            return true;
        }
    }
    return QAbstractSpinBox::event(event);
}

void HomingSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // An integer outside the range becomes the nearer bound; any other text stays as it is.
    const std::optional<int32_t> parsed = numtext::parseInt32(lineEdit()->text().toStdString());
    if (parsed && (*parsed < min_ || *parsed > max_))
        setValue(*parsed);
    QAbstractSpinBox::focusOutEvent(event);
}
