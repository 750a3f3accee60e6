#include "form/mainform.h"

#include "modbus/crc16.h"
#include "modbus/hextext.h"
#include "modbus/opnumber.h"
#include "serial/commsetfile.h"
#include "serial/filepath.h"
#include "serial/porttext.h"

#include <charconv>
#include <limits>

namespace form {

namespace {

const char* const kMsgStation = "你输入的设备地址格式有误!";
const char* const kMsgFunction = "你输入的功能码格式有误!";
const char* const kMsgLength = "你输入的数据长度格式有误!";
const char* const kMsgStart = "你输入的起始地址格式有误!";
const char* const kMsgLengthRange = "你输入的数据长度格式有误,正确的值应该为1-7!";
const char* const kMsgPortClosed = "打开串口出错，请确定串口是否已被占用";
const char* const kMsgPeriodText = "你输入的定时时长格式有误，应该为数字，值范围为100-60000!";
const char* const kMsgPeriodRange = "你输入的定时时长格式有误，应该为数字，值范围为50-60000!";
const char* const kMsgValue = "你输入的值有误!";
const char* const kMsgOldAddress = "你输入的原设备地址格式有误!";
const char* const kMsgNewAddress = "你输入的目标设备地址格式有误!";
const char* const kMsgAddressRange = "请指定正确的设备地址，正确值范围为1-35";
const char* const kMsgAddressAbove = "请指定正确的设备地址，正确值范围为1-35!";
const char* const kMsgSelectPort = "请选择端口";
const char* const kMsgPortInUse = "所选的串行端口已被其他设备所使用!";
const char* const kMsgSaved = "串口设置保存成功";
const char* const kTitleSystemInfo = "系统信息";
const char* const kTitleSystemHint = "系统提示";
const char* const kTitleStartupError = "NORV系统出错提示";

std::string settingsText(std::int16_t rate) {
    return std::to_string(rate) + ",N,8,1";
}

// The whole number that a list item or a counter shows ("19200", "42"); 0 for any other text.
long long shownNumber(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

} // namespace

MainForm::MainForm(const Controls& controls, serial::Component& comm, Messages& messages,
                   std::string programDir)
    : MSComm1(comm), ui_(controls), messages_(messages), programDir_(std::move(programDir)) {
    MSComm1.setOnComm([this] { MSComm1_OnComm(); });
}

// comm.set is read beside the program, or from the user's folder when the program's cannot be
// written and the user's holds one; it is saved where it is read when the program's folder can
// be written, else in the user's folder (serial/commsetfile.h, shared with the command line).
std::string MainForm::settingsFilePath() const {
    return serial::commset::readPath(programDir_);
}

std::string MainForm::settingsSavePath() const {
    return serial::commset::savePath(programDir_);
}

// Item k of the port list is port k+1, as the port selection numbers it.
std::vector<std::string> MainForm::portDescriptions() const {
    return serial::windowPortSummaries(programDir_);
}

void MainForm::msgBox(const std::string& text, const std::string& title, Messages::Icon icon) {
    ++messageBoxesOpen_;
    messages_.show(text, title, icon);
    --messageBoxesOpen_;
}

void MainForm::Crc16(const std::uint8_t* cmdstring, int j) {
    const std::uint16_t crc = modbus::crc16(cmdstring, j < 0 ? 0 : static_cast<std::size_t>(j) + 1);
    HiByte = modbus::crcLowByte(crc);
    LoByte = modbus::crcHighByte(crc);
}

std::string MainForm::FormatHex(std::uint8_t bb) {
    return modbus::byteText(bb);
}

// ---------------------------------------------------------------------------------------------
// What every request does

// Waiting bytes are discarded and the threshold disarmed, so that nothing left from an earlier
// exchange is decoded as this request's reply.
void MainForm::preparePortForRequest() {
    MSComm1.setInBufferCount(0);
    MSComm1.setInputLen(0);
    MSComm1.setInputMode(1);
    MSComm1.setRThreshold(0);
}

// The start of the data query and the parameter read once their inputs are accepted. A closed
// port is told to the operator, and polling stops sending; false then. Otherwise the yellow lamp
// shows that a request is on its way and the port is made ready for it.
bool MainForm::startReadOnOpenPort() {
    if (!MSComm1.portOpen()) {
        msgBox(kMsgPortClosed);
        ui_.imgNotConnected->bringToFront();
        CommOK = false;
        return false;
    }
    ui_.ImgYellow->bringToFront();
    preparePortForRequest();
    return true;
}

// Bytes 6 and 7: the CRC of bytes 0-5, low-order byte first, through the window's own CRC so
// that HiByte and LoByte hold the last one computed.
void MainForm::appendCrc(modbus::Frame& frame) {
    Crc16(frame.data(), 5);
    frame[6] = HiByte;
    frame[7] = LoByte;
}

void MainForm::appendRequestText(const modbus::Frame& frame) {
    CmdText += modbus::requestText(frame.data(), frame.size());
}

// A write the port refuses (closed, or its buffer full) is not retried: the frame is still shown
// as sent, and the missing reply tells the operator.
void MainForm::writeFrame(const modbus::Frame& frame) {
    [[maybe_unused]] const bool written = MSComm1.setOutput(frame.data(), frame.size());
}

// The data query and the parameter read, on a port already found open: the threshold is armed
// and the kind recorded before the write, so that a fast reply is decoded as this request's;
// the frame is shown once it is on its way.
void MainForm::armAndSend(modbus::Frame frame, std::int16_t replyLength, std::int16_t kind) {
    appendCrc(frame);
    RecLength = replyLength;
    MSComm1.setRThreshold(RecLength);
    CmdType = kind;
    writeFrame(frame);
    appendRequestText(frame);
    ui_.txtCommand->setText(CmdText);
}

// The parameter write and the two address requests: the frame is shown first, then sent if the
// port is open; a closed port is shown by the red lamp alone.
void MainForm::showAndSend(modbus::Frame frame, int threshold) {
    appendCrc(frame);
    appendRequestText(frame);
    MSComm1.setRThreshold(threshold);
    ui_.txtCommand->setText(CmdText);
    if (MSComm1.portOpen()) {
        ui_.imgConnected->bringToFront();
        writeFrame(frame);
    } else {
        ui_.imgNotConnected->bringToFront();
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up and the serial port

void MainForm::Form_Load() {
    // The reading display is visible from the start.
    ui_.PictureShow->setVisible(true);

    // The stored port and rate; a file that is missing or unreadable counts as nothing stored.
    CommNum = 0;
    CommRate = 0;
    if (const auto stored = serial::commset::load(programDir_)) {
        CommNum = stored->port;
        CommRate = stored->rate;
    }

    // Requests go to station 1 until the operator says otherwise.
    ui_.txtStationID->setText("1");

    // A port number the component refuses (0: nothing stored) is skipped.
    MSComm1.setCommPort(CommNum);

    // Binary input, whole reads, empty buffers, no transmit events, one byte raises an event.
    MSComm1.setInputMode(1);
    MSComm1.setInputLen(0);
    MSComm1.setInBufferCount(0);
    MSComm1.setOutBufferCount(0);
    MSComm1.setSThreshold(0);
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);

    // No stored rate means 9600 baud.
    if (CommRate == 0)
        CommRate = 9600;

    MSComm1.setSettings(settingsText(CommRate));

    // The stored rate in Combo2, if it offers it; selecting a rate starts nothing.
    for (int k = 0; k < ui_.Combo2->listCount(); ++k) {
        if (shownNumber(ui_.Combo2->list(k)) == CommRate)
            ui_.Combo2->setListIndex(k);
    }

    // The stored port in Combo1. Selecting it raises the list's click, as the operator's pick
    // does: the port selection runs at once and opens it.
    const std::string wanted = "COM" + std::to_string(CommNum);
    for (int k = 0; k < ui_.Combo1->listCount(); ++k) {
        if (ui_.Combo1->list(k) == wanted) {
            ui_.Combo1->setListIndex(k);
            Combo1_Click();
            startupOpenFailed_ = !MSComm1.portOpen();
            break;
        }
    }
}

void MainForm::windowShown() {
    if (!startupOpenFailed_)
        return;
    msgBox("请检查串口端口,串口端口" + std::to_string(CommNum) + "无法打开!", kTitleStartupError);
    CommOK = false;
}

void MainForm::OpenOnComm() {
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);
}

// The common start of the port selection and of save settings: close the port, then select the
// port picked in Combo1 and read its number back. False, once the operator has been told, when
// no port is picked.
bool MainForm::closeAndSelectPickedPort() {
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    if (ui_.Combo1->listIndex() == -1) {
        msgBox(kMsgSelectPort);
        return false;
    }
    // A refused port number leaves the previous one, which is read back.
    MSComm1.setCommPort(ui_.Combo1->listIndex() + 1);
    CommNum = static_cast<std::int16_t>(MSComm1.commPort());
    return true;
}

void MainForm::Combo1_Click() {
    if (!closeAndSelectPickedPort())
        return;
    MSComm1.setSettings(settingsText(CommRate));
    // The port did not close: leave it as it is.
    if (MSComm1.portOpen())
        return;
    // A port that cannot be opened is reported by the first request that finds it closed.
    MSComm1.setPortOpen(true);
    OpenOnComm();
    CommOK = true;
}

void MainForm::cmdCom_Click() {
    if (!closeAndSelectPickedPort())
        return;
    // Only a picked item counts; text typed into the edit field is never used.
    const int rateItem = ui_.Combo2->listIndex() == -1 ? 0 : ui_.Combo2->listIndex();
    CommRate = static_cast<std::int16_t>(shownNumber(ui_.Combo2->list(rateItem)));
    MSComm1.setSettings(settingsText(CommRate));
    // A port that did not close is in use by someone else.
    if (MSComm1.portOpen()) {
        msgBox(kMsgPortInUse, kTitleSystemInfo, Messages::Icon::Warning);
        return;
    }
    // As in the port selection, a failed open is left for the first request to report.
    MSComm1.setPortOpen(true);
    OpenOnComm();
    CommOK = true;
    // The settings are saved whatever became of the open; a file that cannot be written is
    // reported rather than confirmed. A failed save leaves the previous file as it was.
    std::string path;
    if (!serial::commset::save(programDir_, CommNum, CommRate, path)) {
        msgBox("串口设置保存失败,无法写入" + serial::filepath::nativeSeparators(path) + "!",
               kTitleSystemInfo, Messages::Icon::Warning);
        return;
    }
    msgBox(kMsgSaved, kTitleSystemHint);
}

// ---------------------------------------------------------------------------------------------
// Requests

void MainForm::comDoOnce_Click() {
    ui_.PictureShow->setVisible(true);
    CmdText.clear();

    // The first input that is wrong is reported, and nothing else happens.
    const std::string station = ui_.txtStationID->text();
    const std::string function = ui_.txtFunID->text();
    const std::string length = ui_.txtDataLength->text();
    const std::string start = ui_.txtStartID->text();
    if (!modbus::opnum::isNumeric(station)) {
        msgBox(kMsgStation);
        return;
    }
    if (!modbus::opnum::isNumeric(function)) {
        msgBox(kMsgFunction);
        return;
    }
    const auto count = modbus::opnum::parse(length);
    if (!count) {
        msgBox(kMsgLength);
        return;
    }
    if (!modbus::opnum::isNumeric(start)) {
        msgBox(kMsgStart);
        return;
    }
    const auto registers = modbus::opnum::wholeIn(modbus::opnum::floorValue(*count), 1, 7);
    if (!registers) {
        msgBox(kMsgLengthRange);
        return;
    }

    ui_.txtState->setText({});
    if (!startReadOnOpenPort())
        return;

    // A station, function or start that does not fit in its byte goes out as 0.
    const auto frame =
        modbus::readRequest(modbus::floorByteOrZero(station), modbus::nearestByteOrZero(function),
                            modbus::floorByteOrZero(start), static_cast<std::uint8_t>(*registers));
    armAndSend(frame, static_cast<std::int16_t>(modbus::readReplyLength(frame[5])),
               kMeasurementQuery);
}

void MainForm::cmdREAD_Click(int index) {
    if (index < 0 || index >= modbus::kParameterRows)
        return;
    CmdText.clear();
    ui_.txtState->setText({});
    ParamIndex = static_cast<std::int16_t>(index);
    if (!startReadOnOpenPort())
        return;

    // One register of the row, read with the function and relative to the start typed in the
    // query fields; a byte whose text does not convert or fit goes out as 0.
    const auto frame = modbus::readRequest(
        modbus::floorByteOrZero(ui_.txtStationID->text()),
        modbus::nearestByteOrZero(ui_.txtFunID->text()),
        modbus::floorByteOrZero(ui_.txtStartID->text(), modbus::kParameterFirstRegister + index),
        1);
    armAndSend(frame, static_cast<std::int16_t>(modbus::readReplyLength(1)), kParameterRead);
}

void MainForm::cmdSet_Click(int index) {
    if (index < 0 || index >= modbus::kParameterRows)
        return;
    const auto i = static_cast<std::size_t>(index);

    // The value as a register: refused when it is not a number, lies outside -65535..65535, or
    // encodes outside 0-65535.
    const auto value = modbus::parameterRegisterValue(ui_.txtsetValue[i]->text(), index);
    if (!value) {
        msgBox(kMsgValue);
        return;
    }
    // A station that cannot go on the wire is refused too, rather than sent as 0, the
    // broadcast address that every device on the line obeys.
    const auto stationNumber = modbus::opnum::parse(ui_.txtStationID->text());
    const auto station = stationNumber
                             ? modbus::opnum::byteFit(modbus::opnum::floorValue(*stationNumber))
                             : std::nullopt;
    if (!station) {
        msgBox(kMsgStation);
        return;
    }

    CmdType = kParameterWrite;
    CmdText.clear();
    ui_.txtState->setText({});
    preparePortForRequest();
    RecLength = kWriteReplyThreshold;
    showAndSend(modbus::parameterWriteRequest(*station, index, *value), kWriteReplyThreshold);
}

void MainForm::cmdReadAdd_Click() {
    ui_.txtState->setText({});
    CmdType = kAddressRequest;
    CmdText.clear();
    preparePortForRequest();
    // Addressed to the query station, whatever the boxes hold.
    showAndSend(modbus::addressQueryRequest(), kWriteReplyThreshold);
}

void MainForm::cmdChangeID_Click() {
    const auto oldNumber = modbus::opnum::parse(ui_.txtSetID[0]->text());
    if (!oldNumber) {
        msgBox(kMsgOldAddress);
        return;
    }
    const auto newNumber = modbus::opnum::parse(ui_.txtSetID[1]->text());
    if (!newNumber) {
        msgBox(kMsgNewAddress);
        return;
    }
    CmdText.clear();
    const double oldAddress = modbus::opnum::floorValue(*oldNumber);
    const double newAddress = modbus::opnum::floorValue(*newNumber);
    if (oldAddress == 0.0 || newAddress == 0.0) {
        msgBox(kMsgAddressRange);
        return;
    }
    if (newAddress > 35.0) {
        msgBox(kMsgAddressAbove);
        return;
    }
    // Addresses that pass both tests but cannot go on the wire.
    const auto oldByte = modbus::opnum::byteFit(oldAddress);
    const auto newByte = modbus::opnum::byteFit(newAddress);
    if (!oldByte || !newByte) {
        msgBox(kMsgAddressRange);
        return;
    }

    CmdType = kAddressRequest;
    ui_.txtState->setText({});
    preparePortForRequest();
    RecLength = kWriteReplyThreshold;
    showAndSend(modbus::addressChangeRequest(*oldByte, *newByte), kWriteReplyThreshold);
}

// ---------------------------------------------------------------------------------------------
// Cyclic polling

void MainForm::cmdOneM_Click() {
    // The counters restart even when the period is refused.
    ui_.PictureShow->setVisible(true);
    ui_.lblCounter->setText("1");
    RecCount = 1;
    ui_.lblErrCounter->setText("1");
    const auto period = modbus::opnum::parse(ui_.txtTimerSet->text());
    if (!period) {
        msgBox(kMsgPeriodText);
        return;
    }
    if (!modbus::opnum::wholeIn(modbus::opnum::floorValue(*period), 50, 60000)) {
        msgBox(kMsgPeriodRange);
        return;
    }
    // The range test rounds down, the period to the nearest: 60000.6 gives 60001 ms.
    ui_.Timer2->setInterval(static_cast<int>(modbus::opnum::nearestValue(*period)));
    ui_.Timer2->setEnabled(true);
}

void MainForm::cmdStopOnce_Click() {
    ui_.PictureShow->setVisible(true);
    ui_.Timer2->setEnabled(false);
}

void MainForm::Timer2_Timer() {
    // A tick that falls due while a message box waits for the operator is dropped, so that a
    // fast poll on a closed port cannot stack a new box every period.
    if (messageBoxOpen())
        return;
    // A register count that is not a number becomes 1, so the poll keeps going.
    if (!modbus::opnum::isNumeric(ui_.txtDataLength->text()))
        ui_.txtDataLength->setText("1");
    // The tick counter wraps after 65535.
    long long counter = shownNumber(ui_.lblCounter->text());
    if (counter > 65535) {
        ui_.lblCounter->setText("0");
        counter = 0;
    }
    // A port found closed stops the sending until a port is picked again.
    if (!CommOK)
        return;
    ui_.lblCounter->setText(std::to_string(counter + 1));
    comDoOnce_Click();
}

// ---------------------------------------------------------------------------------------------
// Replies

void MainForm::MSComm1_OnComm() {
    // Every event counts, up to the largest 32-bit count.
    if (RecCount < std::numeric_limits<std::int32_t>::max())
        ++RecCount;
    ui_.lblErrCounter->setText(std::to_string(RecCount));
    // Only received bytes are read and shown.
    if (MSComm1.commEvent() != serial::Component::EventReceive)
        return;
    // Every waiting byte is taken and shown, and the receive buffer emptied.
    const std::vector<std::uint8_t> reply = MSComm1.input();
    MSComm1.setInBufferCount(0);
    const std::uint8_t* bytes = reply.data();
    const std::size_t length = reply.size();
    ui_.txtState->setText(modbus::replyText(bytes, length));
    // Decoded as the answer to the last request written; nothing is verified.
    switch (CmdType) {
    case kMeasurementQuery:
        for (const auto& field : modbus::decodeMeasurement(bytes, length, ui_.txtStartID->text()))
            ui_.txtValue[static_cast<std::size_t>(field.index)]->setText(field.text);
        break;
    case kParameterRead:
        if (const auto shown = modbus::decodeParameter(bytes, length, ParamIndex))
            ui_.txtsetValue[static_cast<std::size_t>(ParamIndex)]->setText(*shown);
        break;
    case kAddressRequest:
        if (const auto address = modbus::decodeAddress(bytes, length)) {
            ui_.txtSetID[0]->setText(std::to_string(*address));
            ui_.txtStationID->setText(ui_.txtSetID[0]->text());
        }
        break;
    default: // before the first request, and after a parameter write: shown only
        break;
    }
    ui_.imgConnected->bringToFront();
}

} // namespace form
