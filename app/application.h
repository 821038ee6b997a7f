// The application object: the message loop with the program's exception display. An exception
// that escapes an event action or a timer tick is caught here and shown in a modal message box;
// the loop then goes on.
#pragma once

#include <QApplication>

#include <exception>

class KvlApplication : public QApplication {
    Q_OBJECT
public:
    KvlApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the current exception (call inside a catch block) in the modal message box.
    static void showCurrentException();
    // The text the box shows for an exception message: a full stop appended when the message is
    // not empty and its last character sorts after ".".
    static QString messageText(const QString& message);
    // The box's title: the program's file name up to its first full stop, every character after
    // the first in lower case.
    static QString titleText(const QString& programFileName);
};
