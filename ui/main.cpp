#include "main.h"

#include "homingspinedit.h"
#include "labellededit.h"
#include "statuslog.h"

#include "numtext/numtext.h"
#include "pump/kolvane_dll.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cstring>

TfrmMain* frmMain = nullptr;

namespace {

// The one buffer for the library's error texts, shared by every report for the program's life.
constexpr int32_t kErrorTextSize = 128;
char g_errorText[kErrorTextSize] = {};

// A library text read as the system's 8-bit encoding, never past the end of its buffer even when
// the library left out the terminating zero.
QString libraryText(const char* buffer, size_t size)
{
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    readDecimalSeparator();
    buildLayout();
    DeviceHandle = 0;
    StatusBar->showMessage(QStringLiteral("Not connected"));
    connectActions();
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::ReportError(int32_t code)
{
    KVL_GetErrorMsg(code, g_errorText, kErrorTextSize);
    rteStatusMessages->insertLineAtTop(QStringLiteral("Error: ") + libraryText(g_errorText, sizeof g_errorText));
}

void TfrmMain::FormClose()
{
    tmrGuiUpdate->stop();
    if (DeviceHandle != 0) {
        int32_t r = KVL_CloseDevice(DeviceHandle);
        if (r != 0)
            ReportError(r);
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        readDecimalSeparator();
    QWidget::changeEvent(event);
}

void TfrmMain::readDecimalSeparator()
{
    DecimalSeparator = numtext::separatorFromLocaleText(QLocale().decimalPoint().toStdString());
    if (HomingMethodSpinEdit)
        HomingMethodSpinEdit->setDecimalSeparator(DecimalSeparator);
}

int32_t TfrmMain::selectedDosingUnit() const
{
    return cbDosingUnitList->currentIndex();
}
