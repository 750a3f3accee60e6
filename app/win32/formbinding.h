#pragma once

// The form (form/mainform.h) bound to the Windows window (app/win32/mainwindow.h) and to the
// Win32 serial component: the form's named controls over the window's controls, its messages as
// MessageBoxW, its timer as SetTimer, and the window's notifications forwarded to its handlers.
// Each class forwards and converts, and decides nothing.

#include "app/win32/mainwindow.h"
#include "form/controls.h"
#include "form/mainform.h"
#include "form/messages.h"
#include "serial/component.h"
#include "serial/win32serialcomponent.h"

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace win32 {

// What every control has, over its window: its own visible flag and its enabled flag.
template <class Interface> class Bound : public Interface {
public:
    explicit Bound(HWND control) : control_(control) {}
    bool visible() const override {
        return (GetWindowLongW(control_, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void setVisible(bool visible) override { ShowWindow(control_, visible ? SW_SHOWNA : SW_HIDE); }
    bool enabled() const override { return IsWindowEnabled(control_) != FALSE; }
    void setEnabled(bool enabled) override { EnableWindow(control_, enabled ? TRUE : FALSE); }

protected:
    HWND control_;
};

// An edit control or a label: its window text. A text box given the text it shows is left
// alone.
class WindowText : public Bound<form::TextControl> {
public:
    using Bound::Bound;
    std::string text() const override;
    void setText(const std::string& text) override;
};

// A combo box with an edit field. Setting the selection sends no CBN_SELCHANGE, the notification
// of an operator's pick.
class ComboList : public Bound<form::ListControl> {
public:
    using Bound::Bound;
    std::string text() const override;
    int listCount() const override;
    std::string list(int k) const override;
    int listIndex() const override;
    void setListIndex(int k) override;
};

// A lamp: a static icon among its siblings in Picture2, the topmost one seen.
class Lamp : public Bound<form::ImageControl> {
public:
    using Bound::Bound;
    void bringToFront() override { MainWindow::bringToFront(control_); }
};

// The polling timer, as the window's timer `id`: WM_TIMER every period while enabled.
class Timer : public form::TimerControl {
public:
    Timer(HWND window, UINT_PTR id) : window_(window), id_(id) {}
    int interval() const override { return interval_; }
    void setInterval(int ms) override;
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;

private:
    void apply();

    HWND window_;
    UINT_PTR id_;
    int interval_ = 0;
    bool enabled_ = false;
};

// The Win32 serial component as the form talks to it.
class ComponentLink : public serial::Component {
public:
    explicit ComponentLink(Win32SerialComponent& port);
    ComponentLink(const ComponentLink&) = delete;
    ComponentLink& operator=(const ComponentLink&) = delete;

    bool setCommPort(int port) override { return port_.setCommPort(port); }
    int commPort() const override { return port_.commPort(); }
    bool setSettings(const std::string& settings) override { return port_.setSettings(settings); }
    bool setPortOpen(bool open) override { return port_.setPortOpen(open); }
    bool portOpen() const override { return port_.portOpen(); }
    bool setInputMode(int mode) override { return port_.setInputMode(mode); }
    bool setInputLen(int length) override { return port_.setInputLen(length); }
    bool setInBufferCount(int count) override { return port_.setInBufferCount(count); }
    bool setOutBufferCount(int count) override { return port_.setOutBufferCount(count); }
    bool setRThreshold(int count) override { return port_.setRThreshold(count); }
    bool setSThreshold(int count) override { return port_.setSThreshold(count); }
    bool setOutput(const std::uint8_t* bytes, std::size_t count) override {
        return port_.setOutput(Win32SerialComponent::Bytes(bytes, bytes + count));
    }
    std::vector<std::uint8_t> input() override { return port_.input(); }
    int commEvent() const override { return port_.commEvent(); }

private:
    Win32SerialComponent& port_;
};

// The form's messages as modal boxes over the window: one OK button, the text and title as
// given, the exclamation icon for a warning.
class MessageBoxes : public form::Messages {
public:
    explicit MessageBoxes(HWND owner) : owner_(owner) {}
    void show(const std::string& text, const std::string& title, Icon icon) override;

private:
    HWND owner_;
};

// The whole binding: made once the window's controls exist, it runs the load event; show()
// shows the window and, once it is on the screen, tells of a stored port that could not be
// opened.
class FormBinding {
public:
    FormBinding(MainWindow& window, std::string programDir);
    ~FormBinding();
    FormBinding(const FormBinding&) = delete;
    FormBinding& operator=(const FormBinding&) = delete;

    void show(int showCommand);
    form::MainForm& form() { return form_; }

private:
    // The window's timer that ticks Timer2, and the message that follows the first show.
    static constexpr UINT_PTR kTimer2 = 2;
    static constexpr UINT kShownMessage = MainWindow::kSerialMessage + 1;

    template <class Binding> Binding* bind(std::string_view name, int index = -1);
    void bindControls();
    void onCommand(const ControlSpec& spec, UINT code);
    bool onMessage(UINT message);

    MainWindow& window_;
    Win32SerialComponent port_;
    ComponentLink portLink_;
    MessageBoxes messages_;
    Timer timer_;
    form::Controls controls_;
    std::vector<std::unique_ptr<form::Control>> bound_;
    form::MainForm form_;
};

} // namespace win32
