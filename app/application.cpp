#include "app/application.h"

#include <QFileInfo>
#include <QMessageBox>

#include <utility>

KvlApplication::KvlApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// An exception escaping an event's handler would otherwise unwind through the event loop. It is
// caught here and shown once this event is done, and the loop goes on with the next event.
bool KvlApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        displayLater(currentExceptionMessage());
        return false;
    }
}

void KvlApplication::setExceptionLog(std::function<void(const QString&)> log)
{
    exceptionLog_ = std::move(log);
}

// The box opens from a queued call, after the event that raised the exception has returned: a
// timer is not run again while its own tick is still on the stack, so a box opened inside the tick
// would stop it.
void KvlApplication::displayLater(const QString& message)
{
    if (boxOpenOrPending_) {
        const QString line = QStringLiteral("Exception: ") + messageText(message);
        if (exceptionLog_)
            exceptionLog_(line);
        else
            qWarning("%s", qUtf8Printable(line));
        return;
    }
    boxOpenOrPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            struct Reopen {
                bool& flag;
                ~Reopen() { flag = false; }
            } reopen{boxOpenOrPending_};
            showBox(message);
        },
        Qt::QueuedConnection);
}

QString KvlApplication::currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Not a standard exception: shown as one with an empty message.
        return {};
    }
}

void KvlApplication::showCurrentException()
{
    showBox(currentExceptionMessage());
}

// The message often holds the user's own input (a text that is not an integer): it is shown as
// plain text, never read as markup.
void KvlApplication::showBox(const QString& message)
{
    const QString title = titleText(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QMessageBox box(QMessageBox::Critical, title, messageText(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString KvlApplication::messageText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString KvlApplication::titleText(const QString& programFileName)
{
    const qsizetype stop = programFileName.indexOf(QLatin1Char('.'));
    const QString name = stop < 0 ? programFileName : programFileName.left(stop);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}
