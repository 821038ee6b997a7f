#include "app/placement.h"

#include "platform/desktop.h"

#include <QGuiApplication>
#include <QMargins>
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
    const WId native = window.winId();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The whole window is centred, its frame included, as the system measures it where the frame is
    // known now (Windows); elsewhere the frame the toolkit knows, none until a window manager has
    // framed the shown window.
    QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                   window.geometry().top() - window.frameGeometry().top(),
                   window.frameGeometry().right() - window.geometry().right(),
                   window.frameGeometry().bottom() - window.geometry().bottom());
    if (const auto system = kvlplat::frameMargins(reinterpret_cast<void*>(native))) {
        const qreal ratio = window.devicePixelRatioF();
        frame = QMargins(qRound(system->left / ratio), qRound(system->top / ratio), qRound(system->right / ratio),
                         qRound(system->bottom / ratio));
    }
    const QPoint corner = windowPosition(screen->availableGeometry(), window.size().grownBy(frame));
    window.setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window.size()));
}
