#pragma once

#include "app/qt/formbinding.h"
#include "app/qt/messagesink.h"
#include "app/qt/serialcomponent.h"
#include "form/mainform.h"
#include "ui_frmmain.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The tool's one window under Qt: its controls (from frmmain.ui) bound to the form
// (form/mainform.h), which holds the state and the handlers. The window forwards each click, pick,
// tick and serial event to the form's handler, and keeps what only Qt has: the look, the lists'
// typing and the port list's tooltips.
class frmMain : public QWidget, public Ui::frmMain {
    Q_OBJECT
public:
    // The window takes its serial component, the sink for its message boxes and the directory
    // that holds the program, beside which comm.set is kept (or in the user's folder when that
    // cannot be written). Construction runs the load event, before the window is shown.
    frmMain(std::unique_ptr<SerialComponent> comm, MessageSink& messages,
            QString programDir = defaultProgramDir(), QWidget* parent = nullptr);
    ~frmMain() override;

    static QString defaultProgramDir();
    QString settingsFilePath() const; // where comm.set is read
    QString settingsSavePath() const; // where "保存设置" writes it

    // Control arrays: txtsetValue(1) is txtsetValue[1].
    std::array<QLabel*, 5> lblsetValue{};
    std::array<QLineEdit*, 5> txtsetValue{};
    std::array<QPushButton*, 5> cmdREAD{};
    std::array<QPushButton*, 5> cmdSet{};
    std::array<QLineEdit*, 2> txtSetID{};
    std::array<QLineEdit*, 4> txtValue{};
    QWidget* Line1 = nullptr;
    QTimer* Timer2 = nullptr;
    SerialComponent* MSComm1 = nullptr; // owned by the window

private:
    // The form and what it is bound to, made before the references to its state below.
    std::unique_ptr<SerialComponent> comm_;
    qtform::ComponentLink commLink_;
    qtform::MessageLink messageLink_;
    form::Controls controls_; // filled once the widgets are made, before the load event
    std::vector<std::unique_ptr<form::Control>> bound_;
    std::unique_ptr<form::TimerControl> boundTimer_;
    form::MainForm form_;

public:
    // Form state: the form's own, under its names.
    std::int16_t& CommNum = form_.CommNum;
    std::int16_t& CommRate = form_.CommRate;
    bool& CommOK = form_.CommOK;
    std::int16_t& CmdType = form_.CmdType;
    std::int16_t& ParamIndex = form_.ParamIndex;
    std::int16_t& RecLength = form_.RecLength;
    std::int32_t& RecCount = form_.RecCount;
    std::string& CmdText = form_.CmdText;
    std::uint8_t& HiByte = form_.HiByte;
    std::uint8_t& LoByte = form_.LoByte;

    // The lamp brought to the front last (the one the operator sees).
    QLabel* lampInFront() const;
    // True while one of the window's message boxes waits for the operator.
    bool messageBoxOpen() const { return form_.messageBoxOpen(); }

    // Event handlers: the form's.
    void Form_Load() { form_.Form_Load(); }
    void Combo1_Click() { form_.Combo1_Click(); }
    void cmdCom_Click() { form_.cmdCom_Click(); }
    void comDoOnce_Click() { form_.comDoOnce_Click(); }
    void cmdOneM_Click() { form_.cmdOneM_Click(); }
    void cmdStopOnce_Click() { form_.cmdStopOnce_Click(); }
    void Timer2_Timer() { form_.Timer2_Timer(); }
    void cmdREAD_Click(int index) { form_.cmdREAD_Click(index); }
    void cmdSet_Click(int index) { form_.cmdSet_Click(index); }
    void cmdReadAdd_Click() { form_.cmdReadAdd_Click(); }
    void cmdChangeID_Click() { form_.cmdChangeID_Click(); }
    void MSComm1_OnComm() { form_.MSComm1_OnComm(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wireControls();
    void bindControls();
    void bindForm();
    void keepRepaintsSmall();
    void keepTypingUnselected(QComboBox* combo);
    void describePortsInList();
    template <class Binding, class Widget> Binding* bind(Widget* widget);

    bool shownOnce_ = false;
};
