#pragma once

#include "form/controls.h"
#include "form/messages.h"
#include "modbus/protocol.h"
#include "serial/component.h"

#include <cstdint>
#include <string>
#include <vector>

namespace form {

// The tool's one window without its toolkit: the state its handlers share, and one handler per
// event it reacts to. The handlers read and write the window's controls by name (controls.h), tell
// the operator through the message seam (messages.h) and talk to the line through the serial
// component (serial/component.h). A window (app/qt, app/win32) builds its controls, fills the
// Controls, forwards each click, pick, tick and serial event to its handler, runs the load event
// once its controls are ready and windowShown() once the window is first on the screen.
class MainForm {
public:
    // The title of message boxes without one of their own.
    static constexpr const char* kAppTitle = "QF7300光照度传感器随机软件";

    // The kinds of request CmdType records, so that the receive handler decodes a reply as the
    // answer to the last request written.
    enum RequestKind : std::int16_t {
        kNoRequest = 0,
        kMeasurementQuery = 1,
        kParameterRead = 2,
        kParameterWrite = 3,
        kAddressRequest = 5, // the address query and the address change
    };
    // The receive threshold of a parameter write and the address requests: the six bytes that
    // carry what those replies show.
    static constexpr std::int16_t kWriteReplyThreshold = 6;

    // The controls are read from `controls` when a handler runs, so a window may fill them after
    // the form is made; the serial component's event goes to MSComm1_OnComm. programDir holds the
    // program, beside which comm.set is kept (or in the user's folder when that cannot be
    // written).
    MainForm(const Controls& controls, serial::Component& comm, Messages& messages,
             std::string programDir);
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    std::string settingsFilePath() const; // where comm.set is read
    std::string settingsSavePath() const; // where "保存设置" writes it

    // What item k of the port list opens, for each item: the device with the facts that tell a
    // person which adapter it is, or why nothing will answer there. Worked out afresh each call,
    // so an adapter plugged in meanwhile shows up.
    std::vector<std::string> portDescriptions() const;

    // Form state shared by the handlers.
    std::int16_t CommNum = 0;
    std::int16_t CommRate = 0;
    bool CommOK = false;
    std::int16_t CmdType = kNoRequest;
    std::int16_t ParamIndex = 0;
    std::int16_t RecLength = 0;
    std::int32_t RecCount = 0;
    std::string CmdText;
    std::uint8_t HiByte = 0; // low-order byte of the last CRC
    std::uint8_t LoByte = 0; // high-order byte of the last CRC

    // True while one of the form's message boxes waits for the operator.
    bool messageBoxOpen() const { return messageBoxesOpen_ > 0; }
    // Whether the load event found the stored port and could not open it.
    bool startupOpenFailed() const { return startupOpenFailed_; }

    // Frame primitives.
    void Crc16(const std::uint8_t* cmdstring, int j);
    static std::string FormatHex(std::uint8_t bb);

    // Event handlers.
    void Form_Load();
    void Combo1_Click();
    void cmdCom_Click();
    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    void Timer2_Timer();
    void cmdREAD_Click(int index);
    void cmdSet_Click(int index);
    void cmdReadAdd_Click();
    void cmdChangeID_Click();
    void MSComm1_OnComm();
    // Once the window is first on the screen, so the operator sees which window a start-up
    // message is about: tells of a stored port that could not be opened.
    void windowShown();

    serial::Component& MSComm1;

private:
    void OpenOnComm();
    bool closeAndSelectPickedPort();
    void msgBox(const std::string& text, const std::string& title = kAppTitle,
                Messages::Icon icon = Messages::Icon::None);
    void preparePortForRequest();
    bool startReadOnOpenPort();
    void appendCrc(modbus::Frame& frame);
    void appendRequestText(const modbus::Frame& frame);
    void writeFrame(const modbus::Frame& frame);
    void armAndSend(modbus::Frame frame, std::int16_t replyLength, std::int16_t kind);
    void showAndSend(modbus::Frame frame, int threshold);

    const Controls& ui_;
    Messages& messages_;
    std::string programDir_;
    int messageBoxesOpen_ = 0;
    bool startupOpenFailed_ = false;
};

} // namespace form
