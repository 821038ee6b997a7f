// The application object: the message loop with the program's exception display. An exception
// that escapes an event action or a timer tick is caught here and shown in a modal message box
// once that event has been unwound, so that every timer, the one whose tick threw included, keeps
// ticking while the box is open; the loop then goes on.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class KvlApplication : public QApplication {
    Q_OBJECT
public:
    KvlApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // At most one box of the exception display is open or about to open at a time. An exception
    // that arrives meanwhile (a tick that throws on every run) opens no further box: it becomes
    // one line, "Exception: " and the text the box would show, passed to this log (the window's
    // message log in the program; the standard error stream while none is set).
    void setExceptionLog(std::function<void(const QString&)> log);

    // Shows the current exception (call inside a catch block) in the modal message box at once;
    // for the start of the program, before the message loop runs.
    static void showCurrentException();
    // The text the box shows for an exception message: a full stop appended when the message is
    // not empty and its last character sorts after ".".
    static QString messageText(const QString& message);
    // The box's title: the program's file name up to its first full stop, every character after
    // the first in lower case.
    static QString titleText(const QString& programFileName);

private:
    static QString currentExceptionMessage();
    static void showBox(const QString& message);
    void displayLater(const QString& message);

    bool boxOpenOrPending_ = false;
    std::function<void(const QString&)> exceptionLog_;
};
