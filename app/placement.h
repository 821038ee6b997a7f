// Where the main window opens on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The top-left corner for a window of the given size: centred in the screen's available area when
// it fits; a window wider or taller than that area keeps its left edge or its top edge (and with it
// the title bar) on the screen, at the area's edge.
QPoint windowPosition(const QRect& available, const QSize& size);
