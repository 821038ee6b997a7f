// Helpers shared by the window's tests: the user's clicks, typing and list choices, a locale switched
// for one test, connecting the window to the recording fake, reading the fake's calls and their
// times, and message boxes read and closed so that an action that shows one never blocks a test.
#pragma once

#include "tests/fake/fake_kvl.h"
#include "tests/window/system_support.h"
#include "tests/window/window_controls.h"
#include "ui/main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wintest {

using namespace wincontrols;

// A mouse click in the middle of a control.
inline void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// A click on a check box's indicator, where a user would click.
inline void click(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// Clicks into the field, selects all and types the text over it (an empty text deletes).
inline void typeInto(QWidget* field, const QString& text)
{
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

// The user steps through a list with the arrow keys to entry `index`.
inline void chooseEntry(QComboBox* list, int index)
{
    list->setFocus();
    while (list->currentIndex() < index && list->currentIndex() + 1 < list->count())
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > index && list->currentIndex() > 0)
        QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentIndex(), index);
}

// Clicks Connect; the poll timer is then stopped so that ticks run only where a test runs them.
inline void connectWindow(TfrmMain& window)
{
    click(findButton(&window, "btOpen"));
    QVERIFY(findPollTimer(&window)->isActive());
    findPollTimer(&window)->stop();
}

// The user's locale as the program reads it: the default locale and, where the system keeps one
// (Windows), the user's decimal separator setting.
inline void useLocale(const QLocale& locale)
{
    QLocale::setDefault(locale);
    wintest::setDecimalSeparatorSetting(locale.decimalPoint());
}

// Switches the user's locale for one test and tells the window, as the system does; the previous
// one comes back when the guard leaves, also when the test fails.
class LocaleGuard {
public:
    explicit LocaleGuard(QWidget* window) : window_(window) {}
    LocaleGuard(QWidget* window, const QLocale& locale) : window_(window) { use(locale); }
    ~LocaleGuard()
    {
        QLocale::setDefault(saved_);
        if (!savedSetting_.isEmpty())
            setDecimalSeparatorSetting(savedSetting_);
        announce();
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    void use(const QLocale& locale)
    {
        useLocale(locale);
        announce();
    }

private:
    void announce()
    {
        QEvent change(QEvent::LocaleChange);
        QApplication::sendEvent(window_, &change);
    }

    QWidget* window_;
    QLocale saved_;
    QString savedSetting_ = decimalSeparatorSetting();
};

// A locale with the decimal comma.
inline QLocale commaLocale()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

inline QStringList qstrings(const std::vector<std::string>& texts)
{
    QStringList out;
    for (const std::string& t : texts)
        out << QString::fromStdString(t);
    return out;
}

// The recorded calls whose function is one of the names given, in order.
inline QStringList callsOf(std::initializer_list<const char*> names)
{
    const std::set<std::string> wanted(names.begin(), names.end());
    QStringList out;
    for (const fakekvl::Call& c : fakekvl::calls())
        if (wanted.count(c.name))
            out << QString::fromStdString(c.text());
    return out;
}

// While it lives, notes when each call reaches the fake (through the script's onCall, which it
// replaces and clears again at its end).
class CallTimes {
public:
    using Clock = std::chrono::steady_clock;

    CallTimes()
    {
        fakekvl::script().onCall = [this](const fakekvl::Call& c) { times_.emplace_back(c.name, Clock::now()); };
    }
    ~CallTimes() { fakekvl::script().onCall = nullptr; }
    CallTimes(const CallTimes&) = delete;
    CallTimes& operator=(const CallTimes&) = delete;

    // The time from the first call of function `first` to the next call of function `second`, or
    // none when there is no such pair.
    std::optional<Clock::duration> between(const std::string& first, const std::string& second) const
    {
        for (size_t i = 0; i < times_.size(); ++i) {
            if (times_[i].first != first)
                continue;
            for (size_t j = i + 1; j < times_.size(); ++j)
                if (times_[j].first == second)
                    return times_[j].second - times_[i].second;
            break;
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string, Clock::time_point>> times_;
};

// While it lives, reads and closes every modal message box that opens. Every 20 ms while a box is
// open, `ready` is asked whether the test is done with it (without one, at once); then the box's
// text is kept and the box closed with its OK button, or closed when it has none.
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(std::function<bool(QMessageBox*)> ready = {}) : ready_(std::move(ready))
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
        timer_.start(20);
    }
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    // The texts of the boxes closed so far, in order.
    const QStringList& texts() const { return texts_; }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || (ready_ && !ready_(box)))
            return;
        texts_ << box->text();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->close();
    }

    std::function<bool(QMessageBox*)> ready_;
    QTimer timer_;
    QStringList texts_;
};

}  // namespace wintest
