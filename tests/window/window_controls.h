// The window's controls as a test finds them: by their names in the layout, the names users and the
// pump system's documents know them by, and of the kind the layout gives each. A control that is
// missing or of another kind ends the test program at once with its name, since every check after
// it would be about nothing.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/statuslog.h"

namespace wincontrols {

inline const QWidget* asWidget(const QWidget* window) { return window; }
template <class W>
const QWidget* asWidget(const std::unique_ptr<W>& window) { return window.get(); }

template <class T, class Window>
T* control(const Window& window, const char* name)
{
    const QWidget* parent = asWidget(window);
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("The window has no control %s of the expected kind", name);
    return found;
}

template <class W> QPushButton* findButton(const W& w, const char* name) { return control<QPushButton>(w, name); }
template <class W> QCheckBox* findCheckBox(const W& w, const char* name) { return control<QCheckBox>(w, name); }
template <class W> QLineEdit* findEdit(const W& w, const char* name) { return control<QLineEdit>(w, name); }
template <class W> LabelledEdit* findLabelledEdit(const W& w, const char* name) { return control<LabelledEdit>(w, name); }
template <class W> QComboBox* findList(const W& w, const char* name) { return control<QComboBox>(w, name); }
template <class W> QLabel* findLabel(const W& w, const char* name) { return control<QLabel>(w, name); }
template <class W> QGroupBox* findGroup(const W& w, const char* name) { return control<QGroupBox>(w, name); }
template <class W> QFrame* findPanel(const W& w, const char* name) { return control<QFrame>(w, name); }
template <class W> QProgressBar* findProgressBar(const W& w, const char* name) { return control<QProgressBar>(w, name); }
template <class W> QStatusBar* findStatusBar(const W& w) { return control<QStatusBar>(w, "StatusBar"); }
template <class W> QTimer* findPollTimer(const W& w) { return control<QTimer>(w, "tmrGuiUpdate"); }
template <class W> StatusLog* findStatusLog(const W& w) { return control<StatusLog>(w, "rteStatusMessages"); }
template <class W> HomingSpinEdit* findHomingEdit(const W& w) { return control<HomingSpinEdit>(w, "HomingMethodSpinEdit"); }

}  // namespace wincontrols
