// The window on the Windows desktop, with Qt's windows platform plug-in (under wine with a display):
// the user's decimal separator setting at start and when the Region settings announce a change,
// Tahoma at 11 pixels, the fixed single border with its minimize and maximize buttons, the start
// centred on the screen, and the exception display.
#include "app/application.h"
#include "app/placement.h"
#include "tests/window/window_test_support.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>

#include <windows.h>

#include <cstdlib>
#include <memory>

using namespace wintest;

namespace {

HWND nativeWindow(QWidget* widget)
{
    return reinterpret_cast<HWND>(widget->winId());
}

// As the Region settings announce a change to every top-level window (lParam names the section).
void announceSettingChange(const wchar_t* section)
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(section), SMTO_ABORTIFHUNG,
                        5000, &answer);
}

QSize clientSize(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

}  // namespace

class TestWindowsDesktop : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TfrmMain> w;

    // The window as the program opens it.
    void open()
    {
        w = std::make_unique<TfrmMain>();
        frmMain = w.get();
        placeCentred(*w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    // Connects, types a dose with the given volume text and returns the dose call that reached the
    // library ("" when none did).
    std::string doseWith(const QString& volume)
    {
        click(findButton(w, "btOpen"));
        findPollTimer(w.get())->stop();
        fakekvl::clearCalls();
        typeInto(findEdit(w, "edVol"), volume);
        typeInto(findEdit(w, "edFlow"), QStringLiteral("1"));
        click(findButton(w, "btDose"));
        const std::vector<std::string> doses = fakekvl::callTexts("KVL_DoseVolume");
        return doses.empty() ? std::string() : doses.back();
    }

private slots:
    void init()
    {
        fakekvl::reset();
        setDecimalSeparatorSetting(QStringLiteral("."));
    }

    void cleanup()
    {
        w.reset();
        frmMain = nullptr;
        setDecimalSeparatorSetting(QStringLiteral("."));
        fakekvl::reset();
    }

    void decimalSeparatorOfTheRegionSettings()
    {
        // Read at start: a comma, and what the user types is read with it.
        setDecimalSeparatorSetting(QStringLiteral(","));
        open();
        QCOMPARE(w->DecimalSeparator, ',');
        QCOMPARE(doseWith(QStringLiteral("2,5")), std::string("KVL_DoseVolume(42,0,2.5,1)"));

        // A custom symbol counts only once Windows announces the change of the regional settings;
        // another section's change leaves the separator as it is.
        setDecimalSeparatorSetting(QStringLiteral(";"));
        announceSettingChange(L"ImmersiveColorSet");
        QCOMPARE(w->DecimalSeparator, ',');
        announceSettingChange(L"intl");
        QCOMPARE(w->DecimalSeparator, ';');
        QCOMPARE(doseWith(QStringLiteral("0;25")), std::string("KVL_DoseVolume(42,0,0.25,1)"));

        // A symbol of more than one character cannot be the separator: a period stands in.
        setDecimalSeparatorSetting(QStringLiteral(",,"));
        announceSettingChange(L"intl");
        QCOMPARE(w->DecimalSeparator, '.');
    }

    void tahomaAtElevenPixels()
    {
        open();
        for (QWidget* widget : {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(findButton(w, "btOpen")),
                                static_cast<QWidget*>(findEdit(w, "edVol"))}) {
            const QFontInfo font(widget->font());
            QCOMPARE(font.family(), QStringLiteral("Tahoma"));
            QCOMPARE(font.pixelSize(), 11);
        }
    }

    void fixedSingleBorder()
    {
        open();
        const HWND window = nativeWindow(w.get());
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        QVERIFY2(!(style & WS_THICKFRAME), "the user can drag the window's size");
        QCOMPARE(style & WS_CAPTION, LONG_PTR(WS_CAPTION));
        QVERIFY(style & WS_SYSMENU);
        QVERIFY(style & WS_MINIMIZEBOX);
        QVERIFY(style & WS_MAXIMIZEBOX);
        QCOMPARE(clientSize(window), QSize(776, 665));

        // The edges are a border, not handles to drag.
        RECT frame{};
        GetWindowRect(window, &frame);
        const int middle = (frame.top + frame.bottom) / 2;
        const LRESULT edge = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(frame.right - 1, middle));
        QVERIFY2(edge != HTRIGHT, "the right edge is a sizing handle");

        // Maximized, the status bar follows the window's width; restored, the size is the layout's.
        ShowWindow(window, SW_MAXIMIZE);
        QTRY_VERIFY(w->isMaximized());
        QTRY_COMPARE(w->findChild<QStatusBar*>(QStringLiteral("StatusBar"))->width(), clientSize(window).width());
        QVERIFY(clientSize(window).width() > 776);
        ShowWindow(window, SW_RESTORE);
        QTRY_VERIFY(!w->isMaximized());
        QTRY_COMPARE(clientSize(window), QSize(776, 665));
        QCOMPARE(w->findChild<QStatusBar*>(QStringLiteral("StatusBar"))->width(), 776);
    }

    void opensCentred()
    {
        open();
        const HWND window = nativeWindow(w.get());
        RECT frame{};
        GetWindowRect(window, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& area = monitor.rcWork;
        // The whole window, frame and title bar included, in the middle of the work area.
        QVERIFY2(std::abs((frame.left + frame.right) - (area.left + area.right)) <= 1,
                 qPrintable(QStringLiteral("window %1..%2 in %3..%4").arg(frame.left).arg(frame.right).arg(area.left).arg(area.right)));
        QVERIFY2(std::abs((frame.top + frame.bottom) - (area.top + area.bottom)) <= 1,
                 qPrintable(QStringLiteral("window %1..%2 in %3..%4").arg(frame.top).arg(frame.bottom).arg(area.top).arg(area.bottom)));
    }

    void exceptionDisplay()
    {
        open();
        click(findButton(w, "btOpen"));
        findPollTimer(w.get())->stop();
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        MessageBoxCatcher boxes([&](QMessageBox* box) {
            title = box->windowTitle();
            icon = box->icon();
            return true;
        });
        typeInto(findEdit(w, "edCommIndex"), QStringLiteral("zz"));
        click(findButton(w, "btCommReadObjDict"));
        QTRY_COMPARE(boxes.texts().size(), 1);
        QCOMPARE(boxes.texts().front(), QStringLiteral("'zz' ist kein gültiger Integerwert."));
        QCOMPARE(title, QStringLiteral("test_windows_desktop"));
        QCOMPARE(title, KvlApplication::titleText(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(w->isVisible());
    }
};

int main(int argc, char** argv)
{
    KvlApplication app(argc, argv);
    TestWindowsDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_desktop.moc"
