#include "application.h"

#include <QFileInfo>
#include <QMessageBox>

KvlApplication::KvlApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// An exception escaping an event's handler would otherwise unwind through the event loop. It is
// shown here instead, and the loop goes on with the next event.
bool KvlApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return false;
    }
}

void KvlApplication::showCurrentException()
{
    QString message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Not a standard exception: shown as one with an empty message.
    }
    const QString title = titleText(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QMessageBox box(QMessageBox::Critical, title, messageText(message), QMessageBox::Ok);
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
