#pragma once

// The form's plain interfaces (form/controls.h, form/messages.h, serial/component.h) over Qt's
// widgets, the window's serial component and its message sink: what makes frmMain one binding of
// the form. Each class forwards and converts, and decides nothing.

#include "app/qt/messagesink.h"
#include "app/qt/serialcomponent.h"
#include "form/controls.h"
#include "form/messages.h"
#include "serial/component.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

namespace qtform {

// What every control has, over a widget: its own visible flag (as the form sets it, whether or
// not its container is shown) and its enabled flag.
template <class Interface, class Widget> class Bound : public Interface {
public:
    explicit Bound(Widget* widget) : widget_(widget) {}
    bool visible() const override { return !widget_->isHidden(); }
    void setVisible(bool visible) override { widget_->setVisible(visible); }
    bool enabled() const override { return widget_->isEnabled(); }
    void setEnabled(bool enabled) override { widget_->setEnabled(enabled); }

protected:
    Widget* widget_;
};

using WidgetControl = Bound<form::Control, QWidget>;

// A single-line text box; a text it already shows is left alone.
class LineEditText : public Bound<form::TextControl, QLineEdit> {
public:
    using Bound::Bound;
    std::string text() const override { return widget_->text().toStdString(); }
    void setText(const std::string& text) override {
        const QString shown = QString::fromStdString(text);
        if (widget_->text() != shown)
            widget_->setText(shown);
    }
};

class LabelText : public Bound<form::TextControl, QLabel> {
public:
    using Bound::Bound;
    std::string text() const override { return widget_->text().toStdString(); }
    void setText(const std::string& text) override {
        widget_->setText(QString::fromStdString(text));
    }
};

// The multi-line text box of the replies.
class PlainText : public Bound<form::TextControl, QPlainTextEdit> {
public:
    using Bound::Bound;
    std::string text() const override { return widget_->toPlainText().toStdString(); }
    void setText(const std::string& text) override {
        if (text.empty())
            widget_->clear();
        else
            widget_->setPlainText(QString::fromStdString(text));
    }
};

// A drop-down list; setting its selection emits no activated(), the signal of an operator's pick.
class ComboList : public Bound<form::ListControl, QComboBox> {
public:
    using Bound::Bound;
    std::string text() const override { return widget_->currentText().toStdString(); }
    int listCount() const override { return widget_->count(); }
    std::string list(int k) const override { return widget_->itemText(k).toStdString(); }
    int listIndex() const override { return widget_->currentIndex(); }
    void setListIndex(int k) override { widget_->setCurrentIndex(k); }
};

// A lamp: a picture label among its siblings, the last raised on top.
class LampImage : public Bound<form::ImageControl, QLabel> {
public:
    using Bound::Bound;
    void bringToFront() override { widget_->raise(); }
};

class Timer : public form::TimerControl {
public:
    explicit Timer(QTimer* timer) : timer_(timer) {}
    int interval() const override { return timer_->interval(); }
    void setInterval(int ms) override { timer_->setInterval(ms); }
    bool enabled() const override { return timer_->isActive(); }
    void setEnabled(bool enabled) override {
        if (enabled)
            timer_->start();
        else
            timer_->stop();
    }

private:
    QTimer* timer_;
};

// The window's serial component as the form talks to it; its onComm() signal raises the event.
class ComponentLink : public serial::Component {
public:
    explicit ComponentLink(SerialComponent& port);
    ~ComponentLink() override;
    ComponentLink(const ComponentLink&) = delete;
    ComponentLink& operator=(const ComponentLink&) = delete;

    bool setCommPort(int port) override { return port_.setCommPort(port); }
    int commPort() const override { return port_.commPort(); }
    bool setSettings(const std::string& settings) override {
        return port_.setSettings(QString::fromStdString(settings));
    }
    bool setPortOpen(bool open) override { return port_.setPortOpen(open); }
    bool portOpen() const override { return port_.portOpen(); }
    bool setInputMode(int mode) override { return port_.setInputMode(mode); }
    bool setInputLen(int length) override { return port_.setInputLen(length); }
    bool setInBufferCount(int count) override { return port_.setInBufferCount(count); }
    bool setOutBufferCount(int count) override { return port_.setOutBufferCount(count); }
    bool setRThreshold(int count) override { return port_.setRThreshold(count); }
    bool setSThreshold(int count) override { return port_.setSThreshold(count); }
    bool setOutput(const std::uint8_t* bytes, std::size_t count) override;
    std::vector<std::uint8_t> input() override;
    int commEvent() const override { return port_.commEvent(); }

private:
    SerialComponent& port_;
    QMetaObject::Connection event_;
};

// The form's messages through the window's message sink.
class MessageLink : public form::Messages {
public:
    explicit MessageLink(MessageSink& sink) : sink_(sink) {}
    void show(const std::string& text, const std::string& title, Icon icon) override {
        sink_.show(QString::fromStdString(text), QString::fromStdString(title),
                   icon == Icon::Warning ? MessageSink::Icon::Warning : MessageSink::Icon::None);
    }

private:
    MessageSink& sink_;
};

} // namespace qtform
