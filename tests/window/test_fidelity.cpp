// How the window holds up as a new user and a misbehaving pump library try it: the separator of a
// comma locale, long numbers, captions, absurd counts, control characters in library texts,
// exceptions in ticks and clicks, the window's place on the screen, focus and keys, long log lines.
// The real window runs against the recording fake of the pump library.
#include "app/application.h"
#include "app/placement.h"
#include "tests/fake/fake_kvl.h"
#include "ui/homingspinedit.h"
#include "ui/labellededit.h"
#include "ui/main.h"
#include "ui/statuslog.h"
#include "tests/window/window_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>

using fakekvl::script;
using wintest::click;
using wintest::typeInto;
using namespace wincontrols;

namespace {

const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma = wintest::commaLocale();

// The width a caption needs to be painted whole, measured apart from the window's own code: its
// advance in fractions of a pixel rounded up, and the reach of its painted glyphs.
int neededWidth(const QLabel* label)
{
    const QFontMetricsF metrics(label->font());
    const int advance = static_cast<int>(std::ceil(metrics.horizontalAdvance(label->text())));
    const int inked = QFontMetrics(label->font()).boundingRect(label->text()).right() + 1;
    return std::max(advance, inked);
}

// The edit shows its text from the first character: after painting, the character at the left
// edge of its text area is the first.
bool showsFromStart(QLineEdit* edit)
{
    edit->grab();
    const QRect area = edit->contentsRect();
    return edit->cursorPosition() == 0 && edit->cursorPositionAt(QPoint(area.left() + 4, area.center().y())) == 0;
}

// The text does not fit its edit, so that where it shows from matters.
bool overflows(QLineEdit* edit)
{
    const QRect area = edit->contentsRect();
    return QFontMetrics(edit->font()).horizontalAdvance(edit->text()) > area.width();
}

// The modal box of the exception display that is open now, if any.
QMessageBox* openBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

KvlApplication* application()
{
    return static_cast<KvlApplication*>(QCoreApplication::instance());
}

}  // namespace

class TestFidelity : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> w;
    QLocale savedLocale;
    QString savedSetting;

    // A new window in the given locale, shown and active, as the program starts in it.
    void startIn(const QLocale& locale)
    {
        w.reset();
        wintest::useLocale(locale);
        w = std::make_unique<TfrmMain>();
        frmMain = w.get();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }

    QString spinText() const { return findHomingEdit(w)->findChild<QLineEdit*>()->text(); }

    static void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(widget, &release);
    }

private slots:
    void initTestCase()
    {
        savedLocale = QLocale();
        savedSetting = wintest::decimalSeparatorSetting();
    }

    void init()
    {
        fakekvl::reset();
        startIn(kPeriod);
        fakekvl::clearCalls();
    }

    void cleanup()
    {
        // A box a failed test left open would block the next test.
        while (QMessageBox* box = openBox())
            box->done(QMessageBox::Ok);
        application()->setExceptionLog(nullptr);
        w.reset();
        frmMain = nullptr;
        QLocale::setDefault(savedLocale);
        if (!savedSetting.isEmpty())
            wintest::setDecimalSeparatorSetting(savedSetting);
        fakekvl::reset();
        QApplication::clipboard()->clear();
    }

    // ---- The homing spin box in the user's locale from the start ---------------------------

    void spinBoxTakesTheSeparatorFromTheStart_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("method");
        QTest::newRow("comma kept with a comma") << kComma << "3,4" << "3,4" << -127;
        QTest::newRow("period refused with a comma") << kComma << "3.4" << "34" << 34;
        QTest::newRow("period kept with a period") << kPeriod << "3.4" << "3.4" << -127;
        QTest::newRow("comma refused with a period") << kPeriod << "3,4" << "34" << 34;
    }

    // No locale change arrives: the separator is the one the program started with.
    void spinBoxTakesTheSeparatorFromTheStart()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, method);
        startIn(locale);
        typeInto(findHomingEdit(w), typed);
        QCOMPARE(spinText(), shown);
        QCOMPARE(findHomingEdit(w)->value(), method);
        fakekvl::clearCalls();
        click(findButton(w, "btFindHome"));
        QCOMPARE(wintest::qstrings(fakekvl::callTexts()), QStringList{QStringLiteral("KVL_FindHome(0,-1,%1)").arg(method)});
    }

    // ---- Texts the program writes show from their start ------------------------------------

    void writtenTextsShowFromTheirStart_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");   // "." stands for the locale's separator where it applies
        for (const QLocale& locale : {kPeriod, kComma}) {
            const QString tag = locale == kComma ? QStringLiteral(", comma") : QStringLiteral(", period");
            const auto row = [&](const char* action, const char* field, const char* text) {
                QTest::newRow(qPrintable(QLatin1String(action) + QLatin1Char(' ') + QLatin1String(field) + tag))
                    << locale << action << field << text;
            };
            row("refresh", "edSyringeLen", "-0.000123456789012345");
            row("refresh", "edSyringeVol", "-0.000456789012345678");
            row("refresh", "edFlowrateMax", "-0.000500184511731033");
            row("refresh", "edSyringeLevelMax", "-0.000987654321098765");
            row("refresh", "edSyringeLevelMin", "-0.000392699081698724");
            row("refresh", "edLimitMin", "-0.000111111111111111");
            row("refresh", "edLimitMax", "-0.000222222222222222");
            row("tick", "edSyringeLevelIs", "1000000000000000.000000");
            row("tick", "edFlowRateIs", "-2000000000000000.000000");
            row("dose", "edFlow", "50.0184511731033");
            row("dose", "edVol", "-0.000392699081698724");
            row("flow", "edFlow", "-1234.56789012345");
            row("set level", "edVol", "-0.000392699081698724");
            row("set level", "edFlow", "50.0184511731033");
            row("set configuration", "edSyringeLen", "-0.000123456789012345");
            row("set configuration", "edLimitMax", "-0.000222222222222222");
        }
    }

    void writtenTextsShowFromTheirStart()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, action);
        QFETCH(QString, field);
        QFETCH(QString, text);
        startIn(locale);
        auto& d = script().doubles;
        d["KVL_GetSyringeParam"] = {-0.000123456789012345, -0.000456789012345678};
        d["KVL_GetSyringeLevelMin"] = {-0.000392699081698724};
        d["KVL_GetSyringeLevelMax"] = {-0.000987654321098765};
        d["KVL_GetFlowRateMax"] = {-0.000500184511731033};
        d["KVL_GetSyringeLimits"] = {-0.000111111111111111, -0.000222222222222222};
        d["KVL_DoseVolume"] = {-0.000392699081698724, 50.0184511731033};
        d["KVL_SetSyringeLevel"] = {-0.000392699081698724, 50.0184511731033};
        d["KVL_GenerateFlow"] = {-1234.56789012345};
        d["KVL_GetSyringeLevelIs"] = {1e15};
        d["KVL_GetFlowRateIs"] = {-2e15};

        // The live level and flow always show a period; every other number the user's separator.
        const char separator = locale.decimalPoint().at(0).toLatin1();
        if (action != QLatin1String("tick"))
            text.replace(QLatin1Char('.'), QLatin1Char(separator));

        wintest::connectWindow(*w);
        if (action == QLatin1String("tick")) {
            findPollTimer(w)->start();
            QTRY_VERIFY(fakekvl::count("KVL_ReadDigInputs") > 0);
            findPollTimer(w)->stop();
        } else if (action == QLatin1String("dose") || action == QLatin1String("set level")
                   || action == QLatin1String("flow")) {
            typeInto(findEdit(w, "edVol"), QStringLiteral("5"));
            typeInto(findEdit(w, "edFlow"), QStringLiteral("1"));
            click(action == QLatin1String("dose") ? findButton(w, "btDose")
                  : action == QLatin1String("flow") ? findButton(w, "btFlow")
                                                    : findButton(w, "btSetLevel"));
        } else if (action == QLatin1String("set configuration")) {
            for (LabelledEdit* edit : {findLabelledEdit(w, "edSyringeLen"), findLabelledEdit(w, "edSyringeVol"),
                                       findLabelledEdit(w, "edLimitMin"), findLabelledEdit(w, "edLimitMax")})
                typeInto(edit, QStringLiteral("7"));
            click(findButton(w, "btSetSyringeCfg"));
            QCOMPARE(fakekvl::count("KVL_SetSyringeParam"), 1);
        }

        auto* edit = w->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        QVERIFY2(overflows(edit), "the text fits its field, so the case shows nothing");
        QVERIFY(showsFromStart(edit));
    }

    // What the user types stays as typed: the cursor stays where the typing left it.
    void typedTextStaysAsTyped()
    {
        const QString typed = QStringLiteral("123456789012345678901234567890");
        typeInto(findEdit(w, "edVol"), typed);
        QCOMPARE(findEdit(w, "edVol")->text(), typed);
        QCOMPARE(findEdit(w, "edVol")->cursorPosition(), typed.size());
        findEdit(w, "edVol")->grab();
        QLineEdit* volume = findEdit(w, "edVol");
        QCOMPARE(volume->cursorPositionAt(QPoint(volume->contentsRect().right() - 3, 10)), typed.size());
    }

    // ---- Labels fit their captions ---------------------------------------------------------

    void labelsFitTheirCaptions_data()
    {
        QTest::addColumn<QString>("volumeUnit");
        QTest::addColumn<QString>("flowUnit");
        QTest::newRow("usual units") << "ml" << "ml/min";
        QTest::newRow("longest unit texts") << "WWWWWWWWWWWWWWW" << "mmmmmmmmmmmmmmm";
        QTest::newRow("empty unit texts") << "" << "";
    }

    // At start, after Connect, and after choosing other units: every label shows its whole caption,
    // a plain label keeps its top-left corner, a labelled edit's label keeps its place at its field.
    void labelsFitTheirCaptions()
    {
        QFETCH(QString, volumeUnit);
        QFETCH(QString, flowUnit);
        script().volumeUnits = {{"ml", "Milliliter"}, {volumeUnit.toStdString(), "Other volume"}};
        script().flowUnits = {{"ml/min", "Milliliter per minute"}, {flowUnit.toStdString(), "Other flow"}};

        std::map<QLabel*, QPoint> places;
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (!qobject_cast<LabelledEdit*>(label->buddy()))
                places[label] = label->pos();
        }
        QVERIFY(places.count(findLabel(w, "lblFlowRate")) && places.count(findLabel(w, "lblVolume")));

        const auto check = [&](const char* when) {
            for (const auto& [label, place] : places) {
                QVERIFY2(label->width() >= neededWidth(label), qPrintable(label->objectName() + " " + when));
                QCOMPARE(label->pos(), place);
            }
            for (LabelledEdit* edit : w->findChildren<LabelledEdit*>()) {
                QLabel* label = edit->EditLabel();
                QVERIFY2(label->width() >= neededWidth(label), qPrintable(label->objectName() + " " + when));
                if (edit->parentWidget() == findGroup(w, "gbSyringeCfg"))
                    QCOMPARE(label->geometry().right() + 1 + 3, edit->x());
                else
                    QCOMPARE(label->geometry().bottom() + 1 + 3, edit->y());
            }
        };
        check("at start");
        wintest::connectWindow(*w);
        QCOMPARE(findLabel(w, "lblFlowRate")->text(), QStringLiteral("Flowrate (ml/min)"));
        QCOMPARE(findLabelledEdit(w, "edFlowRateIs")->EditLabel()->text(), QStringLiteral("Flowrate Is (ml/min)"));
        check("after Connect");

        // The user chooses the second units; the captions follow.
        for (QComboBox* list : {findList(w, "cbVolumeUnits"), findList(w, "cbFlowRateUnits")}) {
            QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentIndex(), 1);
        }
        QCOMPARE(findLabel(w, "lblVolume")->text(), QStringLiteral("Volume (%1)").arg(volumeUnit));
        QCOMPARE(findLabelledEdit(w, "edFlowrateMax")->EditLabel()->text(),
                 QStringLiteral("Maximum Flowrate (%1)").arg(flowUnit));
        check("after choosing units");
    }

    // ---- Absurd counts ---------------------------------------------------------------------

    void absurdCountsAreRefused_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("dosing units, largest") << kPeriod << "KVL_GetNumberOfDosingUnits" << 2147483647 << false;
        QTest::newRow("dosing units, largest, comma") << kComma << "KVL_GetNumberOfDosingUnits" << 2147483647 << false;
        QTest::newRow("dosing units, one too many") << kPeriod << "KVL_GetNumberOfDosingUnits" << 1001 << false;
        QTest::newRow("dosing units, most") << kComma << "KVL_GetNumberOfDosingUnits" << 1000 << true;
        QTest::newRow("volume units, largest") << kComma << "KVL_GetNumberOfVolumeUnits" << 2147483647 << false;
        QTest::newRow("volume units, one too many") << kPeriod << "KVL_GetNumberOfVolumeUnits" << 1001 << false;
        QTest::newRow("volume units, most") << kPeriod << "KVL_GetNumberOfVolumeUnits" << 1000 << true;
        QTest::newRow("flow units, largest") << kPeriod << "KVL_GetNumberOfFlowUnits" << 2147483647 << false;
        QTest::newRow("flow units, most") << kComma << "KVL_GetNumberOfFlowUnits" << 1000 << true;
    }

    // A count beyond any real system is refused like a failed count: one line in the log, and
    // Connect stops there; the window stays as it was and usable.
    void absurdCountsAreRefused()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, function);
        QFETCH(int, count);
        QFETCH(bool, accepted);
        startIn(locale);
        const std::string name = function.toStdString();
        script().results[name] = count;
        if (accepted && name != "KVL_GetNumberOfDosingUnits") {
            std::vector<fakekvl::UnitText> units(static_cast<size_t>(count), {"u", "unit"});
            (name == "KVL_GetNumberOfVolumeUnits" ? script().volumeUnits : script().flowUnits) = units;
        }
        fakekvl::clearCalls();
        click(findButton(w, "btOpen"));

        QComboBox* list = name == "KVL_GetNumberOfDosingUnits"  ? findList(w, "cbDosingUnitList")
                          : name == "KVL_GetNumberOfVolumeUnits" ? findList(w, "cbVolumeUnits")
                                                                 : findList(w, "cbFlowRateUnits");
        if (accepted) {
            QCOMPARE(list->count(), count);
            QCOMPARE(findStatusBar(w)->currentMessage(), QStringLiteral("Connected"));
            QCOMPARE(findStatusLog(w)->lineCount(), 1);
            findPollTimer(w)->stop();
            return;
        }
        QCOMPARE(findStatusLog(w)->line(0),
                 QStringLiteral("Error: %1 reported %2, more than the 1000 the window accepts").arg(function).arg(count));
        QCOMPARE(findStatusLog(w)->lineCount(), 2);
        QCOMPARE(QString::fromStdString(fakekvl::calls().back().name), function);
        QCOMPARE(list->count(), 0);
        QCOMPARE(findStatusBar(w)->currentMessage(), QStringLiteral("Not connected"));
        QVERIFY(!findPollTimer(w)->isActive());
        QCOMPARE(w->DeviceHandle, 42u);

        // Still usable: Disconnect closes the half-open connection.
        click(findButton(w, "btClose"));
        QCOMPARE(w->DeviceHandle, 0u);
    }

    // ---- Control characters in library texts -----------------------------------------------

    void libraryTextsStayOnOneLine()
    {
        const QByteArray text("Valve\nblocked\tat\r end\x7f!");
        script().errorTexts[-5] = text.toStdString();
        script().results["KVL_Stop"] = -5;
        script().volumeUnits = {{"m\nl", "Milli\tliter"}};
        script().flowUnits = {{"ml/\rmin", "per\nminute"}};
        wintest::connectWindow(*w);
        click(findButton(w, "btStop"));

        StatusLog* log = findStatusLog(w);
        const QString raw = QStringLiteral("Error: ") + QString::fromLatin1(text);
        QCOMPARE(log->line(0), raw);
        const QModelIndex top = log->model()->index(0, 0);
        QCOMPARE(top.data(Qt::DisplayRole).toString(), QStringLiteral("Error: Valve\u240Ablocked\u2409at\u240D end\u2421!"));
        QCOMPARE(log->visualRect(top).height(), log->visualRect(log->model()->index(1, 0)).height());

        // Copying the line gives the text as the library gave it.
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, log->visualRect(top).center());
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), raw);

        QCOMPARE(findList(w, "cbVolumeUnits")->itemText(0), QStringLiteral("Milli\u2409liter"));
        QCOMPARE(findList(w, "cbFlowRateUnits")->itemText(0), QStringLiteral("per\u240Aminute"));
        QCOMPARE(findLabel(w, "lblVolume")->text(), QStringLiteral("Volume (m\u240Al)"));
        QCOMPARE(findLabelledEdit(w, "edFlowRateIs")->EditLabel()->text(),
                 QStringLiteral("Flowrate Is (ml/\u240Dmin)"));
    }

    // ---- The exception display -------------------------------------------------------------

    // The box opens once the tick that threw has returned: that very timer keeps ticking while
    // the box is open.
    void throwingTimerKeepsTicking()
    {
        int ticks = 0;
        QTimer thrower;
        connect(&thrower, &QTimer::timeout, this, [&] {
            if (++ticks == 1)
                throw std::runtime_error("first tick failed");
        });

        int atOpen = -1;
        int whileOpen = -1;
        QElapsedTimer open;
        wintest::MessageBoxCatcher catcher([&](QMessageBox*) {
            if (atOpen < 0) {
                atOpen = ticks;
                open.start();
                return false;
            }
            if (ticks < atOpen + 5 && open.elapsed() < 3000)
                return false;   // leave it open while the thrower ticks, or give up after a while
            whileOpen = ticks - atOpen;
            return true;
        });
        thrower.start(10);

        QTRY_VERIFY_WITH_TIMEOUT(!catcher.texts().isEmpty(), 20000);
        thrower.stop();
        QCOMPARE(catcher.texts(), QStringList{QStringLiteral("first tick failed.")});
        QVERIFY2(whileOpen >= 5, qPrintable(QStringLiteral("%1 ticks while the box was open").arg(whileOpen)));
    }

    // A poll tick that throws every time: one box at a time, the poll goes on, and what comes
    // while the box is open goes to the log; once it is closed, the next exception opens a box.
    void throwingPollOpensOneBoxAtATime()
    {
        application()->setExceptionLog([this](const QString& line) { findStatusLog(w)->insertLineAtTop(line); });
        script().throws["KVL_GetFlowRateIs"] = "flow read failed";
        click(findButton(w, "btOpen"));
        findPollTimer(w)->setInterval(10);

        int closed = 0;          // boxes closed, one after the other
        bool seen = false;       // the box open now has been seen
        int mostOpen = 0;
        int readsAtOpen = -1;
        int readsWhileOpen = -1;
        QStringList logWhileOpen;
        QElapsedTimer open;
        wintest::MessageBoxCatcher catcher([&](QMessageBox*) {
            int visible = 0;
            for (QWidget* top : QApplication::topLevelWidgets())
                visible += qobject_cast<QMessageBox*>(top) && top->isVisible();
            mostOpen = std::max(mostOpen, visible);
            if (!seen) {
                seen = true;
                readsAtOpen = fakekvl::count("KVL_GetSyringeLevelMax");
                open.start();
                return false;
            }
            if (closed == 0) {
                const int reads = fakekvl::count("KVL_GetSyringeLevelMax") - readsAtOpen;
                if ((reads < 5 || findStatusLog(w)->lineCount() < 4) && open.elapsed() < 3000)
                    return false;   // leave it open while the poll runs
                readsWhileOpen = reads;
                logWhileOpen = QStringList{findStatusLog(w)->line(0), findStatusLog(w)->line(1)};
            } else {
                findPollTimer(w)->stop();
            }
            seen = false;
            ++closed;
            return true;
        });

        QTRY_VERIFY_WITH_TIMEOUT(closed == 2, 20000);
        QTRY_VERIFY(!openBox());
        QCOMPARE(mostOpen, 1);
        QCOMPARE(catcher.texts(), QStringList(2, QStringLiteral("flow read failed.")));
        QVERIFY2(readsWhileOpen >= 5, qPrintable(QStringLiteral("%1 ticks while the box was open").arg(readsWhileOpen)));
        QCOMPARE(logWhileOpen, QStringList(2, QStringLiteral("Exception: flow read failed.")));
    }

    void exceptionBoxShowsPlainText_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("message");
        QTest::newRow("bold markup") << "<b>12</b>" << QStringLiteral("'<b>12</b>' ist kein g\u00FCltiger Integerwert.");
        QTest::newRow("entity") << "1&lt;2" << QStringLiteral("'1&lt;2' ist kein g\u00FCltiger Integerwert.");
    }

    // A click whose action throws: the box opens after the click has returned, and shows the
    // message, the user's own input in it, as plain text.
    void exceptionBoxShowsPlainText()
    {
        QFETCH(QString, index);
        QFETCH(QString, message);
        QString labelText;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextFormat labelFormat = Qt::AutoText;
        typeInto(findEdit(w, "edCommIndex"), index);
        click(findButton(w, "btCommReadObjDict"));
        QVERIFY(!openBox());   // not from inside the click

        wintest::MessageBoxCatcher catcher([&](QMessageBox* box) {
            format = box->textFormat();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                labelText = label->text();
                labelFormat = label->textFormat();
            }
            return true;
        });
        QTRY_COMPARE(catcher.texts(), QStringList{message});
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(labelText, message);
        QCOMPARE(labelFormat, Qt::PlainText);
    }

    // ---- The window's place on the screen --------------------------------------------------

    void windowPosition_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("fits: centred") << QRect(0, 0, 1280, 1024) << QSize(776, 665) << QPoint(252, 179);
        QTest::newRow("twice the scale: top-left kept") << QRect(0, 0, 640, 512) << QSize(776, 665) << QPoint(0, 0);
        QTest::newRow("too wide only") << QRect(0, 0, 700, 1000) << QSize(776, 665) << QPoint(0, 167);
        QTest::newRow("too tall only") << QRect(0, 0, 1000, 600) << QSize(776, 665) << QPoint(112, 0);
        QTest::newRow("second screen, fits") << QRect(1280, 24, 1280, 1000) << QSize(776, 665) << QPoint(1532, 191);
        QTest::newRow("second screen, too tall") << QRect(1280, 24, 1280, 600) << QSize(776, 665) << QPoint(1532, 24);
    }

    void windowPosition()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QPoint, position);
        QCOMPARE(::windowPosition(available, size), position);
    }

    // ---- Focus and keys --------------------------------------------------------------------

    // The focus starts on the log, the first control of the tab order: Space does not connect.
    void focusStartsOnTheLog()
    {
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(findStatusLog(w)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(fakekvl::count("KVL_OpenDevice"), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(findButton(w, "btStopAll")));
    }

    void spinBoxStepsByOneWithCtrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Ctrl+Up") << "key up" << "3";
        QTest::newRow("Ctrl+Down") << "key down" << "1";
        QTest::newRow("Ctrl+wheel up") << "wheel up" << "3";
        QTest::newRow("Ctrl+wheel down") << "wheel down" << "1";
    }

    void spinBoxStepsByOneWithCtrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, shown);
        HomingSpinEdit* spin = findHomingEdit(w);
        click(spin);
        const bool up = input.endsWith(QLatin1String("up"));
        if (input.startsWith(QLatin1String("key"))) {
            QTest::keyClick(spin, up ? Qt::Key_Up : Qt::Key_Down, Qt::ControlModifier);
        } else {
            const QPointF centre(spin->width() / 2.0, spin->height() / 2.0);
            QWheelEvent wheel(centre, spin->mapToGlobal(centre), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                              Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(spin, &wheel);
        }
        QCOMPARE(spinText(), shown);
    }

    void spinBoxFiltersEveryTypedCharacter_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("how");   // "AltGr" (Ctrl+Alt), "input method", "shortcut"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("AltGr @") << kPeriod << "AltGr" << "@" << "2";
        QTest::newRow("AltGr euro") << kComma << "AltGr" << "\u20AC" << "2";
        QTest::newRow("AltGr superscript two") << kPeriod << "AltGr" << "\u00B2" << "2";
        QTest::newRow("AltGr digit") << kPeriod << "AltGr" << "7" << "27";
        QTest::newRow("input method euro") << kComma << "input method" << "\u20AC" << "2";
        QTest::newRow("input method letters and digits") << kPeriod << "input method" << "4a" << "2";
        QTest::newRow("input method digits") << kPeriod << "input method" << "45" << "245";
        QTest::newRow("input method comma, comma locale") << kComma << "input method" << ",5" << "2,5";
        QTest::newRow("input method comma, period locale") << kPeriod << "input method" << ",5" << "2";
    }

    void spinBoxFiltersEveryTypedCharacter()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        startIn(locale);
        HomingSpinEdit* spin = findHomingEdit(w);
        click(spin);
        QTest::keyClick(spin, Qt::Key_End);
        if (how == QLatin1String("AltGr")) {
            sendKey(spin, Qt::Key_unknown, Qt::ControlModifier | Qt::AltModifier, text);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(spin, &commit);
        }
        QCOMPARE(spinText(), shown);
    }

    // ---- Long log lines --------------------------------------------------------------------

    // A line wider than the log wraps and is shown to its end; the rows below follow it, and the
    // oldest line can still be scrolled into sight.
    void longLogLinesWrap()
    {
        StatusLog* log = findStatusLog(w);
        QString longLine = QStringLiteral("Error:");
        for (int i = 0; i < 40; ++i)
            longLine += QStringLiteral(" word%1").arg(i);
        for (const char* line : {"older", "old", "short"})
            log->insertLineAtTop(QString::fromLatin1(line));
        log->insertLineAtTop(longLine);
        QTRY_VERIFY(log->verticalScrollBar()->maximum() > 0);

        const QModelIndex top = log->model()->index(0, 0);
        const QModelIndex next = log->model()->index(1, 0);
        const QRect wrapped = log->visualRect(top);
        const QRect single = log->visualRect(next);

        // The text lines the long line needs at the log's width, laid out apart from the view.
        QTextLayout layout(longLine, log->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int textLines = 0;
        qreal height = 0;
        const int margin = log->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, log) + 1;
        const qreal room = log->viewport()->width() - 2 * margin;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            height += line.height();
            ++textLines;
        }
        layout.endLayout();
        QVERIFY(textLines >= 3);
        QVERIFY(wrapped.height() >= std::ceil(height));
        QCOMPARE(single.top(), wrapped.bottom() + 1);
        QCOMPARE(single.height(), QFontMetrics(log->font()).height() + 2);
        QCOMPARE(log->indexAt(QPoint(5, wrapped.bottom() - 2)), top);
        QCOMPARE(log->indexAt(QPoint(5, single.center().y())), next);

        // The end of the list can be reached: the oldest, empty line at the bottom of the view.
        QTest::keyClick(log, Qt::Key_Home);
        QTest::keyClick(log, Qt::Key_End);
        QVERIFY(log->verticalScrollBar()->value() > 0);
        const QRect last = log->visualRect(log->model()->index(log->lineCount() - 1, 0));
        QVERIFY(last.top() >= 0 && last.bottom() < log->viewport()->height());
    }
};

int main(int argc, char** argv)
{
    KvlApplication app(argc, argv);
    TestFidelity test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fidelity.moc"
