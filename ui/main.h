// The test window of the pump system: every control of the window as a member named as in the
// layout table (main.cpp), one action per control event, and the few helpers the actions share.
#pragma once

#include "ui/pollvalues.h"
#include "pump/kolvane_dll.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class HomingSpinEdit;
class LiveTools;
class LabelledEdit;
class StatusLog;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The connection to the pump system: 0 when none is open.
    uint32_t DeviceHandle = 0;

    // The user's decimal separator, read at start and again when the user changes it.
    char DecimalSeparator = '.';

    // Recording, the live chart and the stop key, beside the layout.
    LiveTools* liveTools = nullptr;
    // Adds a line at the top of the message log.
    void logLine(const QString& line);

    // Helpers shared by the actions
    void ReportError(int32_t code);
    // Reports a library call's result when it is negative, an error code: true then.
    bool ReportedNegative(int32_t result)
    {
        if (result >= 0)
            return false;
        ReportError(result);
        return true;
    }
    // Reports a library call's result when it is a failure (not 0): true then.
    bool ReportFailure(int32_t result)
    {
        if (result == 0)
            return false;
        ReportError(result);
        return true;
    }
    void ShowValveState(int32_t state);
    void RefreshDosingUnit();
    void UpdateFlowUnitLabels();
    void UpdateVolumeUnitLabels();

    // Actions, one per control event
    void btOpenClick();
    void btCloseClick();
    void cbDosingUnitListChange();
    void cbVolumeUnitsChange();
    void cbFlowRateUnitsChange();
    void tmrGuiUpdateTimer();
    void btDoseClick();
    void btFlowClick();
    void btSetLevelClick();
    void btStopClick();
    void btStopAllClick();
    void btEmptyClick();
    void btRefillClick();
    void btCalibrateClick();
    void btClearFaultClick();
    void btSetOperationalClick();
    void btSetDisabledClick();
    void btFindHomeClick();
    void btSetSyringeCfgClick();
    void cbValveAutomaticClick();
    void cbInvertedValveClick();
    void cbValveSwitchClick();
    void btFlowProfileStartClick();
    void btFlowProfileEndClick();
    void cbDigitalOutputClick();
    void btCommReadObjDictClick();
    void btCommWriteObjDictClick();
    void FormClose();

signals:
    // Raised at the end of every poll tick with the values it read.
    void pollValuesRead(const PollValues& values);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The controls, each a child named as its member. Code outside the window finds a control by that
    // name; the layout table is the one place beside the window's own code that names the members.
    friend struct TfrmMainLayout;

    // Directly on the window
    QStatusBar* StatusBar = nullptr;
    QFrame* pnlStatusEdit = nullptr;
    QPushButton* btStopAll = nullptr;
    QGroupBox* gbValuesIs = nullptr;
    QGroupBox* gbSetup = nullptr;
    QGroupBox* gbDosing = nullptr;
    QGroupBox* gbSyringeCfg = nullptr;
    QGroupBox* gbFlowProfile = nullptr;
    QGroupBox* gbCfg = nullptr;
    QPushButton* btEmpty = nullptr;
    QPushButton* btRefill = nullptr;
    QGroupBox* gbIO = nullptr;
    QGroupBox* gbCommunication = nullptr;
    QPushButton* btOpen = nullptr;
    QPushButton* btClose = nullptr;
    QTimer* tmrGuiUpdate = nullptr;

    // In pnlStatusEdit
    QLabel* lblStatusWindow = nullptr;
    StatusLog* rteStatusMessages = nullptr;

    // In gbValuesIs
    LabelledEdit* edSyringeLevelIs = nullptr;
    LabelledEdit* edFlowRateIs = nullptr;
    QProgressBar* pbSyringeLevel = nullptr;
    QCheckBox* cbCalFinished = nullptr;
    QCheckBox* cbDosingFinished = nullptr;
    QCheckBox* cbFault = nullptr;
    QCheckBox* cbOperational = nullptr;
    LabelledEdit* edCurrentIs = nullptr;
    LabelledEdit* edPressure = nullptr;

    // In gbSetup
    QLabel* lblActiveDosingUnit = nullptr;
    QLabel* lblVolumeUnit = nullptr;
    QLabel* lblFlowUnit = nullptr;
    QComboBox* cbDosingUnitList = nullptr;
    QPushButton* btCalibrate = nullptr;
    QComboBox* cbFlowRateUnits = nullptr;
    QComboBox* cbVolumeUnits = nullptr;
    QPushButton* btSetOperational = nullptr;
    QPushButton* btSetDisabled = nullptr;
    QPushButton* btClearFault = nullptr;
    QPushButton* btFindHome = nullptr;
    HomingSpinEdit* HomingMethodSpinEdit = nullptr;

    // In gbDosing
    QLabel* lblFlowRate = nullptr;
    QLabel* lblVolume = nullptr;
    QPushButton* btStop = nullptr;
    QLineEdit* edFlow = nullptr;
    QPushButton* btFlow = nullptr;
    QLineEdit* edVol = nullptr;
    QPushButton* btDose = nullptr;
    QCheckBox* cbValveAutomatic = nullptr;
    QCheckBox* cbInvertedValve = nullptr;
    QCheckBox* cbValveSwitch = nullptr;
    QLineEdit* edValveAutomatic = nullptr;
    QLineEdit* edInvertedValve = nullptr;
    QLineEdit* edValveState = nullptr;
    QPushButton* btSetLevel = nullptr;

    // In gbSyringeCfg
    LabelledEdit* edSyringeLen = nullptr;
    LabelledEdit* edSyringeVol = nullptr;
    LabelledEdit* edFlowrateMax = nullptr;
    LabelledEdit* edSyringeLevelMax = nullptr;
    QPushButton* btSetSyringeCfg = nullptr;
    LabelledEdit* edLimitMin = nullptr;
    LabelledEdit* edLimitMax = nullptr;
    LabelledEdit* edSyringeLevelMin = nullptr;

    // In gbFlowProfile
    QPushButton* btFlowProfileStart = nullptr;
    QPushButton* btFlowProfileEnd = nullptr;
    LabelledEdit* edRunningCycle = nullptr;
    LabelledEdit* edActiveValue = nullptr;

    // In gbCfg
    QCheckBox* cbValveInstalled = nullptr;
    QCheckBox* cbHighPressure = nullptr;

    // In gbIO
    QLabel* lblAnalogInput = nullptr;
    QLabel* lblDigitalInputs = nullptr;
    QLabel* lblDigitalOutput = nullptr;
    QLineEdit* edAnalogInput1 = nullptr;
    QLineEdit* edDigitalInputs = nullptr;
    QCheckBox* cbDigOut1 = nullptr;
    QCheckBox* cbDigOut2 = nullptr;
    QCheckBox* cbDigOut3 = nullptr;
    QCheckBox* cbDigOut4 = nullptr;
    QCheckBox* cbDigOut5 = nullptr;
    QLineEdit* edAnalogInput2 = nullptr;

    // In gbCommunication
    QLabel* lblCommIndex = nullptr;
    QLabel* lblCommSubInex = nullptr;
    QLabel* lbCommType = nullptr;
    QLabel* cbCommValue = nullptr;
    QLineEdit* edCommIndex = nullptr;
    QComboBox* cbCommSubIndex = nullptr;
    QComboBox* cbCommBytes = nullptr;
    QLineEdit* edCommValue = nullptr;
    QPushButton* btCommReadObjDict = nullptr;
    QPushButton* btCommWriteObjDict = nullptr;

    void buildLayout();          // creates every control from the layout table
    void connectActions();       // every connection of the window: each action to its control's event
    void readDecimalSeparator();
    bool countAccepted(const char* function, int32_t count);
    int32_t selectedDosingUnit() const;
    void runVolumeAndFlowCommand(int32_t(KVL_API* command)(uint32_t, int32_t, double*, double*));

    // The volume and flow units alike: their count, the texts of one, the active one of a dosing unit.
    using UnitCount = int32_t(KVL_API*)(uint32_t);
    using UnitText = int32_t(KVL_API*)(uint32_t, int32_t, char*, int32_t, char*, int32_t);
    using ActiveUnit = int32_t(KVL_API*)(uint32_t, int32_t);
    using SetActiveUnit = int32_t(KVL_API*)(uint32_t, int32_t, int32_t);
    void setActiveUnit(SetActiveUnit set, const QComboBox* list, void (TfrmMain::*updateLabels)());
    bool fillUnitList(QComboBox* list, const char* countName, UnitCount count, UnitText text);
    // The three captions that name a unit: a live value's, a command field's and a maximum's.
    struct UnitCaptions {
        LabelledEdit* value;
        QString valueHead;
        QLabel* field;
        QString fieldHead;
        LabelledEdit* maximum;
        QString maximumHead;
    };
    void updateUnitLabels(ActiveUnit active, UnitText text, std::string& shown, const UnitCaptions& captions);

    // The short texts of the active units as the captions show them, for the poll's values.
    std::string volumeUnit_;
    std::string flowUnit_;
};

// The one main window of the program.
extern TfrmMain* frmMain;
