// The integer spin box of the homing method. Its value is the integer in its text (the window's
// integer conversion), the minimum when the text is not an integer; an out-of-range integer is
// replaced by the nearer bound when the box loses the focus; the arrows, the wheel and the Up and
// Down keys step by one within the range, with or without Ctrl; typed characters (with any
// modifier, and text committed by an input method) other than digits, "+", "-", the decimal
// separator and control keys are refused with a beep, and so is Enter; pasted text is kept as is.
#pragma once

#include <QAbstractSpinBox>

class HomingSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    // The homing methods: a signed byte. The box starts with this range.
    static constexpr int kMethodMinimum = -127;
    static constexpr int kMethodMaximum = 127;

    explicit HomingSpinEdit(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    int value() const;
    void setValue(int value);
    void setDecimalSeparator(char separator) { separator_ = separator; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int min_ = kMethodMinimum;
    int max_ = kMethodMaximum;
    char separator_ = '.';
};
