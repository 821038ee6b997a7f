// One session of the real window, driven as a user would, against whichever pump library the
// program finds first: the simulated pumps through the call trace when recording, the replay when
// replaying. The window's poll timer is stopped after Connect and the session makes the ticks itself,
// so that a run at another pace makes another number of ticks:
//   window_session record STATE      ticks every 100 ms, as the pumps move in real time
//   window_session strict STATE      the same ticks, without waiting
//   window_session following STATE   three ticks for each one of the recording, without waiting,
//                                    and fewer where the recording only watched
// The session: connect, watch, dose and wait for its end, a field fault (0x2F01) with a refused
// dose and the fault code read, clear it, a pressure trip against a blocked outlet (0x2F03) with the
// fault code read, clear it, watch. At its end the program writes what the window shows (every log
// line, every field, every check box, the bar and the status bar) to STATE, then closes the window.
#include "tests/window/window_controls.h"
#include "ui/main.h"

#include <QApplication>
#include <QFile>
#include <QMetaObject>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <memory>

using namespace wincontrols;

namespace {

struct Pace {
    int waitMs;        // before each step
    int ticksPerStep;  // poll ticks per step
    bool watchLess;    // where the session only watches, one step instead of four
};

class Session {
public:
    Session(TfrmMain* w, Pace pace) : w_(w), pace_(pace) {}

    bool run()
    {
        click(findButton(w_, "btOpen"));
        findPollTimer(w_)->stop();
        watch(4);

        typeInto(findEdit(w_, "edVol"), "0.05");
        typeInto(findEdit(w_, "edFlow"), "5");
        click(findButton(w_, "btDose"));
        if (!waitUntil([&] { return checked("cbDosingFinished"); }, 300))
            return fail("the dose did not end");

        writeEntry("0x2F01", 1, "34321");  // a following error, 0x8611
        if (!waitUntil([&] { return checked("cbFault"); }, 20))
            return fail("no fault flag after the field fault");
        click(findButton(w_, "btDose"));  // refused: in fault state
        readEntry("0x603F", 1);
        click(findButton(w_, "btClearFault"));
        click(findButton(w_, "btSetOperational"));
        if (!waitUntil([&] { return checked("cbOperational") && !checked("cbFault"); }, 50))
            return fail("the drive did not come back");

        writeEntry("0x2F03", 0, "1");  // the outlet blocked
        typeInto(findEdit(w_, "edVol"), "0.2");
        typeInto(findEdit(w_, "edFlow"), "2");
        click(findButton(w_, "btDose"));
        if (!waitUntil([&] { return checked("cbFault"); }, 300))
            return fail("no pressure trip");
        readEntry("0x603F", 1);
        writeEntry("0x2F03", 0, "0");
        click(findButton(w_, "btClearFault"));
        watch(4);
        return true;
    }

private:
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    static void typeInto(QLineEdit* field, const char* text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(text));
    }

    bool checked(const char* name) const { return findCheckBox(w_, name)->isChecked(); }

    void writeEntry(const char* index, int bytes, const char* value)
    {
        typeInto(findEdit(w_, "edCommIndex"), index);
        findList(w_, "cbCommBytes")->setCurrentIndex(bytes);
        typeInto(findEdit(w_, "edCommValue"), value);
        click(findButton(w_, "btCommWriteObjDict"));
    }

    void readEntry(const char* index, int bytes)
    {
        typeInto(findEdit(w_, "edCommIndex"), index);
        findList(w_, "cbCommBytes")->setCurrentIndex(bytes);
        click(findButton(w_, "btCommReadObjDict"));
    }

    // One step: the pace's wait, then its poll ticks, made as the window's timer makes them.
    void step()
    {
        if (pace_.waitMs > 0)
            QTest::qWait(pace_.waitMs);
        for (int i = 0; i < pace_.ticksPerStep; ++i)
            QMetaObject::invokeMethod(findPollTimer(w_), "timeout", Qt::DirectConnection);
    }

    void watch(int steps)
    {
        for (int i = 0; i < (pace_.watchLess ? 1 : steps); ++i)
            step();
    }

    // Steps until the window shows what is waited for; false after maxSteps.
    bool waitUntil(const std::function<bool()>& shown, int maxSteps)
    {
        for (int i = 0; i < maxSteps; ++i) {
            step();
            if (shown())
                return true;
        }
        return false;
    }

    static bool fail(const char* what)
    {
        std::fprintf(stderr, "window_session: %s\n", what);
        return false;
    }

    TfrmMain* w_;
    Pace pace_;
};

// What the window shows, one line per thing, in a fixed order.
QString shownState(const TfrmMain* w)
{
    QString out;
    QTextStream s(&out);
    const StatusLog* log = findStatusLog(w);
    for (int i = 0; i < log->lineCount(); ++i)
        s << "log " << i << ": " << log->line(i) << "\n";
    for (const QLineEdit* e : w->findChildren<QLineEdit*>())
        if (!e->objectName().isEmpty())
            s << "field " << e->objectName() << ": " << e->text() << "\n";
    for (const QCheckBox* b : w->findChildren<QCheckBox*>())
        s << "box " << b->objectName() << ": " << (b->isChecked() ? "checked" : "unchecked") << "\n";
    s << "bar: " << findProgressBar(w, "pbSyringeLevel")->value() << "\n";
    s << "status bar: " << findStatusBar(w)->currentMessage() << "\n";
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: window_session record|strict|following STATE\n");
        return 2;
    }
    Pace pace{100, 1, false};
    if (args[1] == QLatin1String("strict"))
        pace = {0, 1, false};
    else if (args[1] == QLatin1String("following"))
        pace = {0, 3, true};
    else if (args[1] != QLatin1String("record"))
        return 2;

    auto w = std::make_unique<TfrmMain>();
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get()))
        return 1;
    const bool ran = Session(w.get(), pace).run();
    QFile state(args[2]);
    if (!state.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    state.write(shownState(w.get()).toUtf8());
    state.close();
    w->close();  // disconnects, as a user closing the window
    return ran ? 0 : 1;
}
