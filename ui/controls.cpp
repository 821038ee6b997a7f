// The window's controls: one factory per kind of widget, and the font and look they share.
#include "ui/controls.h"

#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/statuslog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QStyleOptionGroupBox>

namespace controls {

namespace {

// Breaks a caption between words so that every line fits the given width.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    // Runs of spaces collapse to one, and an empty caption gives no words and so an empty result.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (const QString& word : words) {
        // Greedy filling: a word joins the last line while the joined line still fits, otherwise
        // it opens a new one. If each character were 6 pixels wide, "Stop all motors" in 50 pixels
        // would keep "Stop all" (48) and move "motors" down, since all three words need 90. A
        // single word wider than the limit gets a line of its own and still overruns it.
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= width)
            lines.last() += QLatin1Char(' ') + word;
        else
            lines.append(word);
    }
    return lines.join(QLatin1Char('\n'));
}

// The look of two kinds of control, over the platform's style: a group box's frame runs through
// the middle of its caption, so that controls placed just below the caption stay clear of the
// frame; a drop-down list's arrow is narrow, so that a short entry ("0x00") fits a narrow list.
class WindowStyle : public QProxyStyle {
public:
    // drawComplexControl() below takes its rectangles from here too, so a change to the geometry
    // moves both the layout and the drawing.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        if (control == CC_GroupBox) {
            const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            const QFontMetrics metrics = option->fontMetrics;
            const int captionHeight = metrics.height();
            switch (sub) {
            case SC_GroupBoxLabel:
                // The padding counts on both sides of the text, because this rectangle is also the
                // area cleared behind the caption.
                return QRect(kCaptionIndent, 0, box ? metrics.horizontalAdvance(box->text) + 2 * kCaptionPadding : 0,
                             captionHeight);
            case SC_GroupBoxFrame:
                // With a caption 14 pixels high the frame starts 7 pixels down and the contents 16
                // pixels down, so the contents begin below both the caption and the line through
                // it.
                return option->rect.adjusted(0, captionHeight / 2, 0, 0);
            case SC_GroupBoxContents:
                return option->rect.adjusted(2, captionHeight + 2, -2, -2);
            // Other parts of a group box leave the switch and get the platform's rectangle at the
            // end.
            default:
                break;
            }
        }
        // Arrow and edit field are worked out together so that they meet without overlapping. In a
        // list 60 pixels wide starting at 0, right() is 59, so the arrow covers 45 to 58 and the
        // field ends at 44.
        if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
            // Only the vertical extent of the platform's arrow is kept; its left edge and width
            // are replaced.
            const QRect base = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
            const QRect arrow(option->rect.right() - kArrowWidth, base.top(), kArrowWidth, base.height());
            if (sub == SC_ComboBoxArrow)
                return arrow;
            const QRect field = QProxyStyle::subControlRect(control, option, SC_ComboBoxEditField, widget);
            return QRect(field.left(), field.top(), arrow.left() - field.left(), field.height());
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        // The cast gives null when the option does not describe a group box; such a call is left
        // to the platform's style.
        if (control != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The frame: an etched line, dark over light.
        const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget).adjusted(0, 0, -2, -2);
        // The caller's pen and brush come back at restore(), before the caption is drawn.
        painter->save();
        painter->setBrush(Qt::NoBrush);
        painter->setPen(box->palette.color(QPalette::Light));
        // The light rectangle goes first, one pixel down and right, so that the dark one covers it
        // where they cross. A one-pixel pen draws one pixel beyond the rectangle's width and
        // height, which together with this shift is why the frame was shrunk by 2.
        painter->drawRect(frame.translated(1, 1));
        painter->setPen(box->palette.color(QPalette::Mid));
        painter->drawRect(frame);
        painter->restore();
        if (!box->text.isEmpty()) {
            const QRect caption = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
            // Clears the piece of frame line that runs behind the caption, so this has to follow
            // the frame's drawing. Without a caption the line stays unbroken.
            painter->fillRect(caption, box->palette.window());
            proxy()->drawItemText(painter, caption.adjusted(kCaptionPadding, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                  box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
        }
    }

private:
    static constexpr int kCaptionIndent = 6;
    static constexpr int kCaptionPadding = 2;
    static constexpr int kArrowWidth = 14;
};

// QWidget::setStyle() does not take ownership, so a group box or list that is destroyed leaves the
// shared style in place for the others.
QStyle* windowStyle()
{
    // One for the whole program, never destroyed: every window's group boxes and lists use it.
    static QStyle* const style = new WindowStyle;
    return style;
}

void paintReadOnly(QWidget* widget)
{
    QPalette palette = widget->palette();
    // The colour is read from the widget's current colour group but set for all groups, so the
    // field keeps this background when it is disabled or its window is inactive.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    widget->setPalette(palette);
}

}  // namespace

QFont windowFont()
{
    // Runs at the first call only, which must come after the application object exists, since the
    // font database depends on it.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // The family name comes from the font file itself; the fixed name is used when the file is
        // missing or cannot be loaded.
        return families.isEmpty() ? QStringLiteral("Tahoma") : families.first();
    }();
    QFont font(family);
    // A size in pixels does not follow the screen's dpi as a size in points would.
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <>
QPushButton* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    QString caption = QString::fromUtf8(c.text);
    // This must come before the wrapping below, which measures with the button's font: bold words
    // are wider and may break at other places.
    if (c.settings & Alert) {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Qt::red);
        button->setPalette(palette);
    }
    if (c.settings & Wraps) {
        // The caption's room: the button less its frame and margins.
        caption = wrapped(caption, QFontMetrics(button->font()), c.width - 8);
    }
    button->setText(caption);
    // In a dialog, an auto-default button can be clicked by pressing Enter in another field; this
    // rules that out.
    button->setAutoDefault(false);
    return button;
}

template <>
QCheckBox* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromUtf8(c.text), parent);
    box->setChecked((c.settings & Checked) != 0);
    return box;
}

template <>
QLineEdit* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* edit = new QLineEdit(QString::fromUtf8(c.text), parent);
    // Both steps are needed: setReadOnly() stops editing but leaves the text selectable, and
    // paintReadOnly() changes only the colour.
    if (c.settings & ReadOnly) {
        edit->setReadOnly(true);
        paintReadOnly(edit);
    }
    return edit;
}

template <>
LabelledEdit* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* edit = new LabelledEdit(parent, (c.settings & LabelLeft) ? LabelledEdit::LabelPosition::Left
                                                                  : LabelledEdit::LabelPosition::Above);
    if (c.settings & ReadOnly) {
        edit->setReadOnly(true);
        paintReadOnly(edit);
    }
    return edit;
}

template <>
QLabel* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(c.text), parent);
    // In Qt's default mode a text that looks like HTML would be rendered as rich text instead of
    // being shown literally.
    label->setTextFormat(Qt::PlainText);  // some captions carry the library's unit texts
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

template <>
QGroupBox* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* group = new QGroupBox(QString::fromUtf8(c.text), parent);
    // A style set on a widget does not pass to its children, so a list inside the group needs its
    // own call.
    group->setStyle(windowStyle());
    return group;
}

template <>
QComboBox* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setStyle(windowStyle());
    if (c.settings & Editable) {
        list->setEditable(true);
        // Otherwise pressing Enter in the edit field would add the typed text to the entries.
        list->setInsertPolicy(QComboBox::NoInsert);
    }
    const QString entries = QString::fromUtf8(c.text);
    // Splitting an empty string gives one empty part, which would show as a blank entry; the check
    // leaves such a list with no entries. "a|b" gives two entries with "a" selected.
    if (!entries.isEmpty()) {
        list->addItems(entries.split(QLatin1Char('|')));
        list->setCurrentIndex(0);
    }
    return list;
}

template <>
QProgressBar* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setOrientation(Qt::Vertical);
    bar->setRange(0, 100);
    // Text that is not a number counts as 0; the bar ignores a value outside its range.
    bar->setValue(QString::fromUtf8(c.text).toInt());
    bar->setTextVisible(false);
    return bar;
}

template <>
StatusLog* makeControl(const ControlLook&, QWidget* parent)
{
    return new StatusLog(parent);
}

template <>
HomingSpinEdit* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* spin = new HomingSpinEdit(parent);   // with the homing methods' range
    // Text that is not an integer counts as 0, and setValue() then clamps the number to the box's
    // range.
    spin->setValue(QString::fromUtf8(c.text).toInt());
    // The hint is kept with the box but not shown: hints are off in this window.
    spin->setProperty("hint", QStringLiteral("Enter a valid homing method"));
    return spin;
}

template <>
QStatusBar* makeControl(const ControlLook& c, QWidget* parent)
{
    auto* bar = new QStatusBar(parent);
    bar->setSizeGripEnabled(false);
    // Shown without a timeout, so the text stays until another message replaces it or it is
    // cleared.
    bar->showMessage(QString::fromUtf8(c.text));
    return bar;
}

template <>
QFrame* makeControl(const ControlLook&, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

}  // namespace controls
