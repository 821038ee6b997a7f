// The window's controls: one factory per kind of widget, which creates a control in its parent with
// its caption or initial content and its settings, and the font the window's controls share. The
// window's layout table (ui/main.cpp) says which control goes where.
#pragma once

#include <QFont>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;
class HomingSpinEdit;
class LabelledEdit;
class StatusLog;

namespace controls {

// Settings of a control beyond its kind.
enum Setting : unsigned {
    None = 0,
    ReadOnly = 1u << 0,     // edit: read-only, in the button face colour
    Disabled = 1u << 1,
    Checked = 1u << 2,      // check box
    Editable = 1u << 3,     // drop-down list with editable text (otherwise choice only)
    LabelLeft = 1u << 4,    // labelled edit: the caption sits to the left of the field
    Wraps = 1u << 5,        // button: the caption wraps at the button's width
    Alert = 1u << 6,        // button: red, bold caption
};

// What a factory takes of a control's row.
struct ControlLook {
    const char* text;       // caption, initial text, or the entries of a list separated by "|"
    unsigned settings;      // Setting bits
    int width;              // the control's width, which a wrapped caption fits
};

// One factory per kind of control: creates the widget in its parent with its caption or initial
// content and its settings. The caller names it and places it.
template <class W>
W* makeControl(const ControlLook& c, QWidget* parent);

template <> QPushButton* makeControl(const ControlLook& c, QWidget* parent);
template <> QCheckBox* makeControl(const ControlLook& c, QWidget* parent);
template <> QLineEdit* makeControl(const ControlLook& c, QWidget* parent);
template <> LabelledEdit* makeControl(const ControlLook& c, QWidget* parent);
template <> QLabel* makeControl(const ControlLook& c, QWidget* parent);
template <> QGroupBox* makeControl(const ControlLook& c, QWidget* parent);
template <> QComboBox* makeControl(const ControlLook& c, QWidget* parent);
template <> QProgressBar* makeControl(const ControlLook& c, QWidget* parent);
template <> StatusLog* makeControl(const ControlLook& c, QWidget* parent);
template <> HomingSpinEdit* makeControl(const ControlLook& c, QWidget* parent);
template <> QStatusBar* makeControl(const ControlLook& c, QWidget* parent);
template <> QFrame* makeControl(const ControlLook& c, QWidget* parent);

// The window's font: Tahoma at 11 pixels (8 points at 96 dpi). The metric-compatible Tahoma of the
// Wine fonts is registered once when it is there; otherwise the nearest sans-serif stands in. Only
// the regular face is registered: Wine's bold face is hardly heavier than the regular one, and
// without it a bold caption is emboldened from the regular face and reads as bold.
QFont windowFont();

}  // namespace controls
