#include "placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint windowPosition(const QRect& available, const QSize& size)
{
    const QPoint centred = available.center() - QRect(QPoint(0, 0), size).center();
    return QPoint(std::max(centred.x(), available.left()), std::max(centred.y(), available.top()));
}

void placeCentred(QWidget& window)
{
    window.winId();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window.move(windowPosition(screen->availableGeometry(), window.frameGeometry().size()));
}
