// The start of the program to its first paint: the main window as the program opens it (built as
// bench_first_paint, with the simulated pump library) or a window of one label (built as
// bench_first_paint_label, with Qt alone). At the window's first paint it prints the wall clock in
// microseconds since 1970 and quits; whoever started it subtracts the moment of the start, so the
// figure holds what a user waits for: loading the program and its DLLs, Qt's start and the window.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#ifdef KVL_FIRST_PAINT_LABEL
#include <QLabel>
#else
#include "app/application.h"
#include "app/placement.h"
#include "ui/main.h"
#endif

#include <chrono>
#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            std::printf("first paint at %lld\n", static_cast<long long>(now.count()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
#ifdef KVL_FIRST_PAINT_LABEL
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Kolvane DLL Test"));
#else
    KvlApplication app(argc, argv);
    TfrmMain window;
    frmMain = &window;
    placeCentred(window);
#endif
    FirstPaint watch;
    window.installEventFilter(&watch);
    window.show();
    const int status = app.exec();
#ifndef KVL_FIRST_PAINT_LABEL
    frmMain = nullptr;
#endif
    return status;
}
