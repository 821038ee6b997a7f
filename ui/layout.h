// Facts of the window's layout that code outside the control table uses too: each is stated once
// here, and the table's rows that repeat one are checked against it when main.cpp is compiled.
#pragma once

#include <QRect>
#include <QSize>

namespace layout {

// The window's client area in the normal state.
inline constexpr QSize kClientSize(776, 665);

// The status bar along the bottom edge and the log panel (its caption above the log) just above
// it, for a client area of the given size: they follow the window's width and bottom edge.
struct LogArea {
    QRect statusBar;
    QRect panel;     // on the window
    QRect caption;   // in the panel
    QRect log;       // in the panel
};

constexpr LogArea logArea(QSize client)
{
    constexpr int statusBarHeight = 24;
    constexpr int panelHeight = 87;
    constexpr int captionHeight = 13;
    const int width = client.width();
    const int statusBarTop = client.height() - statusBarHeight;
    return LogArea{QRect(0, statusBarTop, width, statusBarHeight),
                   QRect(0, statusBarTop - panelHeight, width, panelHeight),
                   QRect(0, 0, width, captionHeight),
                   QRect(0, captionHeight, width, panelHeight - captionHeight)};
}

// The status bar's text while no connection is open.
inline constexpr char kNotConnected[] = "Not connected";

// The poll timer's period in milliseconds.
inline constexpr int kPollInterval = 200;

// The captions that the active unit of measure's short text is appended to, "Flowrate (ml/min)";
// before a connection they show alone.
inline constexpr char kSyringeLevelIsCaption[] = "Syringe Level Is";
inline constexpr char kFlowRateIsCaption[] = "Flowrate Is";
inline constexpr char kVolumeCaption[] = "Volume";
inline constexpr char kFlowRateCaption[] = "Flowrate";
inline constexpr char kSyringeLevelMaxCaption[] = "Maximum Syringe Level";

}  // namespace layout
