/*
 * Adapters that put the form's controls, timer, messages and serial link onto Win32 windows, and
 * FormBinding, which builds them and connects the window's callbacks to the form's handlers. Text
 * crosses between the form's narrow strings and the window's UTF-16 through MainWindow::narrow and
 * wide. FormBinding's members are built in declaration order, so the port, its link, the message
 * boxes, the timer and the bound controls all exist before form_ is made with references to them.
 * The form's load event runs only after the controls are bound and the callbacks are installed,
 * and the destructor clears every callback it set.
 */
#include "app/win32/formbinding.h"

#include <functional>

namespace win32 {

namespace {

// The buffer has one extra character for the terminating null that GetWindowTextW writes. It is
// then cut to the count actually copied, so a reported length that turns out larger, or a failed
// copy returning 0, leaves no trailing nulls: "COM4" gives a buffer of 5 and a result of 4
// characters.
std::wstring windowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace

std::string WindowText::text() const {
    return MainWindow::narrow(windowText(control_));
}

// SetWindowTextW on an edit control resets its selection and sends EN_CHANGE, so the comparison
// keeps a box that an operator may be editing untouched when nothing changes.
void WindowText::setText(const std::string& text) {
    const std::wstring shown = MainWindow::wide(text);
    if (windowText(control_) != shown)
        SetWindowTextW(control_, shown.c_str());
}

std::string ComboList::text() const {
    return MainWindow::narrow(windowText(control_));
}

int ComboList::listCount() const {
    return static_cast<int>(SendMessageW(control_, CB_GETCOUNT, 0, 0));
}

// An index outside the list makes CB_GETLBTEXTLEN return CB_ERR, and the result is then an empty
// string; the buffer again has room for the terminating null, and a failed copy is cut to nothing.
std::string ComboList::list(int k) const {
    const LRESULT length = SendMessageW(control_, CB_GETLBTEXTLEN, static_cast<WPARAM>(k), 0);
    if (length == CB_ERR)
        return {};
    std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(control_, CB_GETLBTEXT, static_cast<WPARAM>(k),
                                        reinterpret_cast<LPARAM>(item.data()));
    item.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return MainWindow::narrow(item);
}

// CB_GETCURSEL gives CB_ERR (-1) when no item is selected, for example after the operator has
// typed into the edit field.
int ComboList::listIndex() const {
    return static_cast<int>(SendMessageW(control_, CB_GETCURSEL, 0, 0));
}

// With k of -1, CB_SETCURSEL clears the selection.
void ComboList::setListIndex(int k) {
    SendMessageW(control_, CB_SETCURSEL, static_cast<WPARAM>(k), 0);
}

// Both setters store their value and then call apply(), so they can come in either order:
// setEnabled(true) with an interval of 0 kills the timer, and a later setInterval(1000) starts it.
void Timer::setInterval(int ms) {
    interval_ = ms;
    apply();
}

void Timer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

// SetTimer on a timer that runs already starts its period afresh; a period of 0 gives no ticks.
void Timer::apply() {
    if (enabled_ && interval_ > 0)
        SetTimer(window_, id_, static_cast<UINT>(interval_), nullptr);
    else
        KillTimer(window_, id_);
}

// The lambda keeps this, which stays valid because the link can't be copied and FormBinding's
// destructor clears onComm before the link goes away.
ComponentLink::ComponentLink(Win32SerialComponent& port) : port_(port) {
    port_.onComm = [this] { raiseOnComm(); };
}

// MessageBoxW is modal and returns only once the box is closed with OK.
void MessageBoxes::show(const std::string& text, const std::string& title, Icon icon) {
    MessageBoxW(owner_, MainWindow::wide(text).c_str(), MainWindow::wide(title).c_str(),
                MB_OK | (icon == Icon::Warning ? MB_ICONEXCLAMATION : 0));
}

// The port is given the window and kSerialMessage; onMessage answers that message with
// port_.dispatch(). form_ comes last in the member order, so all it references is built before it.
FormBinding::FormBinding(MainWindow& window, std::string programDir)
    : window_(window), port_(window.hwnd(), MainWindow::kSerialMessage), portLink_(port_),
      messages_(window.hwnd()), timer_(window.hwnd(), kTimer2),
      form_(controls_, portLink_, messages_, std::move(programDir)) {
    // The form's control pointers are filled here, after form_ holds a reference to controls_ but
    // before Form_Load reads them.
    bindControls();
    window_.onCommand = [this](const ControlSpec& spec, HWND, UINT code) { onCommand(spec, code); };
    window_.onTimer = [this](UINT_PTR timer) {
        if (timer == kTimer2)
            form_.Timer2_Timer();
    };
    // The result is always 0; the return value tells the window whether the binding handled the
    // message.
    window_.onMessage = [this](UINT message, WPARAM, LPARAM, LRESULT& result) {
        result = 0;
        return onMessage(message);
    };
    window_.portSummaries = [this] {
        std::vector<std::wstring> summaries;
        for (const std::string& summary : form_.portDescriptions())
            summaries.push_back(MainWindow::wide(summary));
        return summaries;
    };
    form_.Form_Load();
}

// Clearing the callbacks keeps the window and the port from calling lambdas whose this is being
// destroyed; port_ is still alive here because members are destroyed after this body.
FormBinding::~FormBinding() {
    window_.onCommand = nullptr;
    window_.onTimer = nullptr;
    window_.onMessage = nullptr;
    window_.portSummaries = nullptr;
    port_.onComm = nullptr;
}

void FormBinding::show(int showCommand) {
    window_.show(showCommand);
    // Handled once the window has painted: a stored port that could not be opened is told
    // over the window it is about.
    PostMessageW(window_.hwnd(), kShownMessage, 0, 0);
}

// bound_ owns each binding, and the raw pointer handed to form::Controls stays valid for as long
// as the FormBinding does. An index of -1 selects a control that is not an array member.
template <class Binding> Binding* FormBinding::bind(std::string_view name, int index) {
    auto binding = std::make_unique<Binding>(window_.control(name, index));
    Binding* bound = binding.get();
    bound_.push_back(std::move(binding));
    return bound;
}

// The form's named controls, each over the window's control of that name.
void FormBinding::bindControls() {
    // The loops bind as many array members as the form's arrays hold. The timer is not a window
    // control, so it is the member timer_ rather than a binding.
    form::Controls& c = controls_;
    c.txtStationID = bind<WindowText>("txtStationID");
    c.txtFunID = bind<WindowText>("txtFunID");
    c.txtStartID = bind<WindowText>("txtStartID");
    c.txtDataLength = bind<WindowText>("txtDataLength");
    c.PictureShow = bind<Bound<form::Control>>("PictureShow");
    for (std::size_t i = 0; i < c.txtValue.size(); ++i)
        c.txtValue[i] = bind<WindowText>("txtValue", static_cast<int>(i));
    c.Combo1 = bind<ComboList>("Combo1");
    c.Combo2 = bind<ComboList>("Combo2");
    c.imgNotConnected = bind<Lamp>("imgNotConnected");
    c.ImgYellow = bind<Lamp>("ImgYellow");
    c.imgConnected = bind<Lamp>("imgConnected");
    c.lblCounter = bind<WindowText>("lblCounter");
    c.lblErrCounter = bind<WindowText>("lblErrCounter");
    for (std::size_t i = 0; i < c.txtsetValue.size(); ++i)
        c.txtsetValue[i] = bind<WindowText>("txtsetValue", static_cast<int>(i));
    for (std::size_t i = 0; i < c.txtSetID.size(); ++i)
        c.txtSetID[i] = bind<WindowText>("txtSetID", static_cast<int>(i));
    c.txtTimerSet = bind<WindowText>("txtTimerSet");
    c.Timer2 = &timer_;
    c.txtCommand = bind<WindowText>("txtCommand");
    c.txtState = bind<WindowText>("txtState");
}

// A button's click runs its handler (the arrays' with the member's index); a pick in the port
// list runs the port selection. Typing into a list's edit field leaves it with no item selected
// (the combo box sees to that) and runs nothing.
void FormBinding::onCommand(const ControlSpec& spec, UINT code) {
    // Combo1 is settled first, so none of its notifications reach the button checks; Combo2's
    // notifications fall through and are dropped by the BN_CLICKED test.
    if (spec.name == "Combo1") {
        if (code == CBN_SELCHANGE)
            form_.Combo1_Click();
        return;
    }
    if (code != BN_CLICKED)
        return;
    // The unindexed buttons, each paired with its handler as a member-function pointer; the table
    // is static, so it is built only once.
    static const std::pair<std::string_view, void (form::MainForm::*)()> kButtons[] = {
        {"cmdCom", &form::MainForm::cmdCom_Click},
        {"comDoOnce", &form::MainForm::comDoOnce_Click},
        {"cmdOneM", &form::MainForm::cmdOneM_Click},
        {"cmdStopOnce", &form::MainForm::cmdStopOnce_Click},
        {"cmdReadAdd", &form::MainForm::cmdReadAdd_Click},
        {"cmdChangeID", &form::MainForm::cmdChangeID_Click},
    };
    for (const auto& [name, handler] : kButtons)
        if (spec.name == name) {
            (form_.*handler)();
            return;
        }
    // The arrays' handlers get the button's index, which is the row of the parameter frame (0-4).
    if (spec.name == "cmdREAD")
        form_.cmdREAD_Click(spec.index);
    else if (spec.name == "cmdSet")
        form_.cmdSet_Click(spec.index);
}

// kShownMessage is kSerialMessage + 1, so the two private messages stay distinct; any other
// message is left for the window.
bool FormBinding::onMessage(UINT message) {
    if (message == MainWindow::kSerialMessage) {
        port_.dispatch();
        return true;
    }
    if (message == kShownMessage) {
        form_.windowShown();
        return true;
    }
    return false;
}

} // namespace win32
