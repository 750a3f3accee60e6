#pragma once

// The window's controls as its handlers see them: plain interfaces that each window implements
// over its toolkit's widgets. Texts are UTF-8. Nothing here raises an event: a window forwards
// its clicks, its port list's picks and its timer's ticks to the form's handlers itself.

#include <array>
#include <string>

namespace form {

// What every control that is a window of its own has: a visible and an enabled flag.
class Control {
public:
    virtual ~Control() = default;
    virtual bool visible() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// A text box, or a label's caption. A window may leave a text box alone when it is given the text
// it already shows: the request text is the same at every tick of a poll and the readings often
// are, and an unchanged box is then neither laid out again nor repainted.
class TextControl : public Control {
public:
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
};

// A drop-down list with an edit field: the operator picks an item or types text. Item k is
// counted from 0; the selection index is -1 when no item is selected, as after typing.
class ListControl : public Control {
public:
    virtual std::string text() const = 0; // what the edit field shows
    virtual int listCount() const = 0;
    virtual std::string list(int k) const = 0;
    virtual int listIndex() const = 0;
    // Selects item k (-1: none) and shows its text. Raises no click: where a handler's selection
    // raises one, the form runs the click handler itself.
    virtual void setListIndex(int k) = 0;
};

// One of the overlaid lamp images: only the one brought to the front last is seen.
class ImageControl : public Control {
public:
    virtual void bringToFront() = 0;
};

// The polling timer: a period in milliseconds and an enabled flag. Enabling it, or setting its
// period, starts the period afresh.
class TimerControl {
public:
    virtual ~TimerControl() = default;
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// The controls the handlers read and write, by their names in the window. Control arrays keep
// their indices: txtsetValue(1) is txtsetValue[1]. A window fills every pointer before the form's
// load event runs.
struct Controls {
    // "MODBUS设置": the request inputs.
    TextControl* txtStationID = nullptr;
    TextControl* txtFunID = nullptr;
    TextControl* txtStartID = nullptr;
    TextControl* txtDataLength = nullptr;
    // "观察窗": the reading panel and its four readings.
    Control* PictureShow = nullptr;
    std::array<TextControl*, 4> txtValue{};
    // "串口设置": the port and the rate.
    ListControl* Combo1 = nullptr;
    ListControl* Combo2 = nullptr;
    // "运行状态指示": the three lamps and the two counters.
    ImageControl* imgNotConnected = nullptr;
    ImageControl* ImgYellow = nullptr;
    ImageControl* imgConnected = nullptr;
    TextControl* lblCounter = nullptr;
    TextControl* lblErrCounter = nullptr;
    // "参数" and "设备地址修改操作".
    std::array<TextControl*, 5> txtsetValue{};
    std::array<TextControl*, 2> txtSetID{};
    // "数据查询操作" and "二次开发命令观察窗口".
    TextControl* txtTimerSet = nullptr;
    TimerControl* Timer2 = nullptr;
    TextControl* txtCommand = nullptr;
    TextControl* txtState = nullptr;
};

} // namespace form
