/*
 * A table of the window's 81 controls, computed at compile time, together with the item lists for
 * the port and rate combo boxes, all handed out as spans over static arrays. makeTable fills the
 * rows through small helpers that set ControlSpec fields with designated initializers and leave
 * the rest at their defaults. Each container's row comes before the rows placed in it, and a
 * control's container is named by string. An index of -1 marks a control that is not an array
 * member, and array members such as Label8 are listed in layout order rather than by index.
 */
#include "app/win32/layout.h"

#include <array>

namespace win32 {

namespace {

// Shorthands for the table's rows.
constexpr ControlSpec frame(std::string_view name, std::wstring_view caption, int left, int top,
                            int width, int height) {
    return {.name = name,
            .kind = Kind::Frame,
            .text = caption,
            .left = left,
            .top = top,
            .width = width,
            .height = height};
}

// Unless told otherwise, a label uses the default ink and is shown.
constexpr ControlSpec label(std::string_view name, int index, std::string_view in,
                            std::wstring_view caption, int left, int top, int width, int height,
                            Ink ink = Ink::Default, bool visible = true) {
    return {.name = name,
            .index = index,
            .kind = Kind::Label,
            .container = in,
            .text = caption,
            .left = left,
            .top = top,
            .width = width,
            .height = height,
            .visible = visible,
            .ink = ink};
}

// Text boxes are centred by default; txtSetID, txtTimerSet and txtCommand pass false.
constexpr ControlSpec textBox(std::string_view name, int index, std::string_view in,
                              std::wstring_view start, int left, int top, int width, int height,
                              bool centred = true, bool visible = true) {
    return {.name = name,
            .index = index,
            .kind = Kind::TextBox,
            .container = in,
            .text = start,
            .left = left,
            .top = top,
            .width = width,
            .height = height,
            .visible = visible,
            .centred = centred};
}

constexpr ControlSpec button(std::string_view name, int index, std::string_view in,
                             std::wstring_view caption, int left, int top, int width, int height,
                             bool visible = true, Font font = Font::Window) {
    return {.name = name,
            .index = index,
            .kind = Kind::Button,
            .container = in,
            .text = caption,
            .left = left,
            .top = top,
            .width = width,
            .height = height,
            .visible = visible,
            .font = font};
}

// Every unit caption is a member of the lblDanWei array, placed in PictureShow with the unit font;
// seen sets its visibility.
constexpr ControlSpec unit(int index, std::wstring_view caption, int left, int top, int width,
                           int height, Ink ink, bool seen) {
    return {.name = "lblDanWei",
            .index = index,
            .kind = Kind::Label,
            .container = "PictureShow",
            .text = caption,
            .left = left,
            .top = top,
            .width = width,
            .height = height,
            .visible = seen,
            .ink = ink,
            .font = Font::Unit};
}

// The value boxes all have the same size of 2895 by 780 and the value font, and each starts at
// "0". Only the position and the index differ.
constexpr ControlSpec value(int index, int left, int top) {
    return {.name = "txtValue",
            .index = index,
            .kind = Kind::TextBox,
            .container = "PictureShow",
            .text = L"0",
            .left = left,
            .top = top,
            .width = 2895,
            .height = 780,
            .centred = true,
            .font = Font::Value};
}

// Every lamp sits at the same spot (360, 0) in Picture2, so the three overlap and the one on top
// is the one seen. The red lamp is narrower, at 225 rather than 240.
constexpr ControlSpec lamp(std::string_view name, LampColour colour, int width) {
    return {.name = name,
            .kind = Kind::Lamp,
            .container = "Picture2",
            .left = 360,
            .top = 0,
            .width = width,
            .height = 240,
            .lamp = colour,
            .tooltip = L"数据采集通讯状态指示"};
}

// Both counters start at "0" and lie in one row at top 240 of Frame6, centred, each with its own
// tooltip.
constexpr ControlSpec counter(std::string_view name, int left, int width,
                              std::wstring_view tooltip) {
    return {.name = name,
            .kind = Kind::Label,
            .container = "Frame6",
            .text = L"0",
            .left = left,
            .top = 240,
            .width = width,
            .height = 255,
            .centred = true,
            .tooltip = tooltip};
}

// A row of the parameter frame: its caption, value box, read and write buttons and range hint.
// Rows 2-4 are hidden, below the frame's lower edge.
struct ParameterRow {
    std::wstring_view caption;
    int captionWidth;
    int top;
    std::wstring_view start;
    int buttonTop;
    int hintIndex;
    std::wstring_view hint;
    int hintLeft, hintTop, hintWidth;
    bool shown;
};

// In row 0, the caption and the value box sit at top 360, the buttons at 240, and the hint, Label2
// index 1, at (240, 720).
constexpr std::array<ParameterRow, 5> kRows{{
    {L"量程缩放系数", 1215, 360, L"1.0000", 240, 1, L"值范围为：0.2000-6.0000", 240, 720, 2175,
     true},
    {L"偏移量", 1095, 1080, L"0.00", 960, 3, L"值范围为：-1000-1000，默认为0", 240, 1440, 3375,
     true},
    {L"4mA时DA值", 1095, 1920, L"1", 1800, 6, L"值范围：650-800", 240, 2400, 5295, false},
    {L"20mA时DA值", 1095, 2760, L"1", 2640, 0, L"值范围：3000-4095", 360, 3000, 5295, false},
    {L"光照度量程", 1095, 3360, L"1", 3240, 2, L"值范围：500-65535", 240, 3720, 5295, false},
}};

// kCount is 9 rows for Frame10, 14 for Frame2, 6 for Frame5, 7 for Frame6, 26 for Frame7 (1 + 5
// rows × 5), 7 for Frame12, 6 for Frame11, 5 for Frame1 and the footer: 81.
constexpr std::size_t kCount = 81;

// t starts value-initialised, and n counts the rows written. Writing past kCount would go outside
// the array during constant evaluation, which is not allowed, so kTable's initialisation would
// fail.
constexpr std::array<ControlSpec, kCount> makeTable() {
    std::array<ControlSpec, kCount> t{};
    std::size_t n = 0;
    // "MODBUS设置": the request's station, function, first register and count.
    t[n++] = frame("Frame10", L"MODBUS设置", 120, 120, 5655, 735);
    t[n++] = label("Label8", 0, "Frame10", L"设备地址", 120, 360, 855, 255);
    t[n++] = textBox("txtStationID", -1, "Frame10", L"2", 840, 360, 495, 270);
    t[n++] = label("Label8", 3, "Frame10", L"功 能 码", 1560, 360, 855, 255);
    t[n++] = textBox("txtFunID", -1, "Frame10", L"3", 2280, 360, 495, 270);
    t[n++] = label("Label8", 1, "Frame10", L"超始地址", 2880, 360, 855, 255);
    t[n++] = textBox("txtStartID", -1, "Frame10", L"0", 3600, 360, 495, 270);
    t[n++] = label("Label8", 2, "Frame10", L"数据长度", 4320, 360, 735, 255);
    t[n++] = textBox("txtDataLength", -1, "Frame10", L"1", 5040, 360, 495, 270);

    // "观察窗": the reading; temperature, humidity and pressure lie outside the picture box.
    t[n++] = frame("Frame2", L"观察窗", 0, 960, 5775, 4215);
    // The picture box has a border and no text.
    t[n++] = {.name = "PictureShow",
              .kind = Kind::PictureBox,
              .container = "Frame2",
              .left = 120,
              .top = 240,
              .width = 5535,
              .height = 3855,
              .border = true};
    t[n++] = unit(2, L"光 照 度", 240, 360, 1455, 495, Ink::Black, true);
    t[n++] = value(0, 960, 1200);
    t[n++] = unit(0, L"LX", 4080, 1200, 735, 495, Ink::Red, true);
    t[n++] = unit(1, L"温     度", 360, 4680, 2535, 495, Ink::Black, true);
    t[n++] = value(1, 3240, 4680);
    t[n++] = unit(3, L"℃", 6240, 4680, 495, 495, Ink::Red, true);
    t[n++] = unit(10, L"", 6120, 4800, 495, 495, Ink::Red, true);
    t[n++] = value(2, 3120, 5760);
    t[n++] = unit(5, L"湿     度", 360, 5880, 2415, 615, Ink::Black, true);
    t[n++] = unit(4, L"", 6240, 6000, 495, 495, Ink::Red, true);
    t[n++] = value(3, 3120, 6960);
    t[n++] = unit(7, L"气     压", 360, 7080, 2535, 735, Ink::Black, true);

    // "串口设置": the port and the rate.
    t[n++] = frame("Frame5", L"串口设置", 6360, 120, 5835, 900);
    t[n++] = label("Label3", -1, "Frame5", L"串口号", 120, 360, 615, 255);
    t[n++] = {.name = "Combo1",
              .kind = Kind::ComboBox,
              .container = "Frame5",
              .text = L"COM4",
              .left = 720,
              .top = 360,
              .width = 1095,
              .height = 300};
    t[n++] = label("Label5", 2, "Frame5", L"波特率", 2040, 360, 615, 255);
    t[n++] = {.name = "Combo2",
              .kind = Kind::ComboBox,
              .container = "Frame5",
              .text = L"19200",
              .left = 2640,
              .top = 360,
              .width = 1095,
              .height = 300};
    t[n++] = button("cmdCom", -1, "Frame5", L"保存设置", 4080, 240, 1095, 495);

    // "运行状态指示": the three lamps on one another, red in front, and the two counters.
    t[n++] = frame("Frame6", L"运行状态指示", 6360, 1080, 5895, 615);
    // Picture2 is 900 by 255 inside Frame6, and the lamps are its children.
    t[n++] = {.name = "Picture2",
              .kind = Kind::PictureBox,
              .container = "Frame6",
              .left = 120,
              .top = 240,
              .width = 900,
              .height = 255};
    t[n++] = lamp("imgNotConnected", LampColour::Red, 225);
    t[n++] = lamp("ImgYellow", LampColour::Yellow, 240);
    t[n++] = lamp("imgConnected", LampColour::Green, 240);
    t[n++] = counter("lblErrCounter", 1200, 855, L"误码率");
    t[n++] = counter("lblCounter", 2280, 735, L"测试统计");

    // "参数": five rows, of which the first two are seen.
    t[n++] = frame("Frame7", L"参数", 6360, 1800, 5895, 1815);
    // i gives the five controls of a row the same index (0-4), which onCommand passes on as
    // spec.index to cmdREAD_Click and cmdSet_Click.
    for (int i = 0; i < static_cast<int>(kRows.size()); ++i) {
        const ParameterRow& row = kRows[static_cast<std::size_t>(i)];
        t[n++] = label("lblsetValue", i, "Frame7", row.caption, 240, row.top, row.captionWidth, 255,
                       Ink::Default, row.shown);
        t[n++] = textBox("txtsetValue", i, "Frame7", row.start, 1680, row.top, 975, 270, true,
                         row.shown);
        t[n++] = button("cmdREAD", i, "Frame7", L"读出", 2760, row.buttonTop, 1215, 495, row.shown);
        t[n++] = button("cmdSet", i, "Frame7", L"设置", 4080, row.buttonTop, 1215, 495, row.shown);
        t[n++] = label("Label2", row.hintIndex, "Frame7", row.hint, row.hintLeft, row.hintTop,
                       row.hintWidth, 255, Ink::Red, row.shown);
    }

    // "设备地址修改操作": the two addresses sit in and after the gap of their label.
    t[n++] = frame("Frame12", L"设备地址修改操作", 6360, 3720, 5895, 1455);
    t[n++] = label("Label2", 7, "Frame12", L"将地址       改为", 360, 480, 1575, 255);
    // txtSetID[0] at left 960 falls inside the label's span (360 to 1935), and txtSetID[1] at 2280
    // lies past its end.
    t[n++] = textBox("txtSetID", 0, "Frame12", L"1", 960, 480, 435, 270, false);
    t[n++] = textBox("txtSetID", 1, "Frame12", L"1", 2280, 480, 555, 270, false);
    t[n++] = label("Label2", 13, "Frame12", L"地址值范围为：1-250", 360, 960, 1815, 255, Ink::Red);
    t[n++] = button("cmdChangeID", -1, "Frame12", L"执行", 4080, 240, 1215, 495);
    t[n++] = button("cmdReadAdd", -1, "Frame12", L"读地址", 4080, 840, 1215, 495);

    // "数据查询操作": once, cyclic, stop.
    t[n++] = frame("Frame11", L"数据查询操作", 0, 5280, 12255, 1215);
    t[n++] = label("Label8", 4, "Frame11", L"定时时长(ms)", 960, 480, 1215, 255);
    t[n++] = textBox("txtTimerSet", -1, "Frame11", L"1000", 2400, 480, 615, 270, false);
    t[n++] = button("comDoOnce", -1, "Frame11", L"单次", 4320, 360, 1680, 600, true, Font::Query);
    t[n++] = button("cmdOneM", -1, "Frame11", L"循环", 6960, 360, 1920, 600, true, Font::Query);
    t[n++] = button("cmdStopOnce", -1, "Frame11", L"停止", 9840, 360, 1800, 600, true, Font::Query);

    // "二次开发命令观察窗口": the frames sent and received.
    t[n++] = frame("Frame1", L"二次开发命令观察窗口", 0, 6600, 12255, 1695);
    t[n++] = label("Label1", -1, "Frame1", L"发送命令:", 120, 240, 855, 255);
    t[n++] = textBox("txtCommand", -1, "Frame1", L"", 960, 240, 4575, 315, false);
    t[n++] = label("Label7", -1, "Frame1", L"接收命令:", 120, 600, 855, 255);
    // The text area for received frames has no starting text.
    t[n++] = {.name = "txtState",
              .kind = Kind::TextArea,
              .container = "Frame1",
              .left = 960,
              .top = 600,
              .width = 11175,
              .height = 855};

    // The footer; its text is completed with the program's name and version when it is made.
    t[n++] = label("Label4", -1, "", L"QF7320系列光照度传感器的测试与配置工具（Modbus RTU 主站）",
                   0, 8400, 12375, 255);
    // This also catches a table that comes up short, for example a row taken out without lowering
    // kCount.
    if (n != kCount)
        throw "the table's size is not kCount"; // stops the compilation
    return t;
}

// Being constexpr, kTable forces makeTable to run during compilation, so the size check above is
// applied there.
constexpr std::array<ControlSpec, kCount> kTable = makeTable();

// Sixteen port names, COM1 through COM16; Combo1's starting text, COM4, is one of them. Combo2's
// starting text, 19200, is the last of the four rates.
constexpr std::array<std::wstring_view, 16> kPorts{
    L"COM1", L"COM2",  L"COM3",  L"COM4",  L"COM5",  L"COM6",  L"COM7",  L"COM8",
    L"COM9", L"COM10", L"COM11", L"COM12", L"COM13", L"COM14", L"COM15", L"COM16"};
constexpr std::array<std::wstring_view, 4> kRates{L"4800", L"9600", L"14400", L"19200"};

} // namespace

// The spans point into arrays with static storage, so they stay valid for the whole run of the
// program.
std::span<const ControlSpec> controls() {
    return kTable;
}

std::span<const std::wstring_view> portItems() {
    return kPorts;
}

std::span<const std::wstring_view> rateItems() {
    return kRates;
}

} // namespace win32
