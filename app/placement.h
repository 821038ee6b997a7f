// Where the main window opens on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner for a window of the given size: centred in the screen's available area when
// it fits; a window wider or taller than that area keeps its left edge or its top edge (and with it
// the title bar) on the screen, at the area's edge.
QPoint windowPosition(const QRect& available, const QSize& size);

// Places a window that is not shown yet centred on the primary screen's available area, its frame
// included where the system draws the frame (Windows): the native window is made first, so that
// the frame is known.
void placeCentred(QWidget& window);
