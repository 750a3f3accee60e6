#include "app/win32/mainwindow.h"

#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cwchar>

#include <commctrl.h>

#ifndef QF7320_VERSION
#define QF7320_VERSION "0.1"
#endif

namespace win32 {

namespace {

constexpr wchar_t kClassName[] = L"QF7320ToolWindow";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr int kFirstId = 1000;
constexpr UINT_PTR kContainerSubclass = 1;
constexpr UINT_PTR kPortListSubclass = 2;
// The resources of the icons (qf7320-tool.rc).
constexpr int kAppIcon = 1;
constexpr int kLampIcons[] = {11, 12, 13}; // red, yellow, green

const std::wstring kProgram = L"qf7320-tool " + MainWindow::wide(QF7320_VERSION);

// The DPI of the monitor a window is on, where the system can say (Windows 10 and later), else
// the system's.
int dpiOf(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(window))
            return static_cast<int>(dpi);
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The window's outer size for a client area, at a DPI.
SIZE outerSize(int width, int height, int dpi) {
    RECT rect{0, 0, width, height};
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjustForDpi)
        adjustForDpi(&rect, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&rect, kStyle, FALSE, kExStyle);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

int CALLBACK noteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool installed(const wchar_t* face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, noteFamily, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

// The first face of the list that is installed; empty when none is.
std::wstring firstInstalled(std::initializer_list<const wchar_t*> faces) {
    for (const wchar_t* face : faces)
        if (installed(face))
            return face;
    return {};
}

struct FontLook {
    const std::wstring* face;
    int hundredthsOfPoint;
    int weight;
    BYTE charset;
};

} // namespace

std::wstring MainWindow::wide(std::string_view utf8) {
    return platform::wide(std::string(utf8));
}

std::string MainWindow::narrow(std::wstring_view utf16) {
    return platform::narrow(std::wstring(utf16));
}

int MainWindow::idOf(const ControlSpec& spec) {
    return kFirstId + static_cast<int>(&spec - controls().data());
}

MainWindow::MainWindow(HINSTANCE instance, HMODULE resources)
    : instance_(instance), resources_(resources ? resources : instance),
      grey_(CreateSolidBrush(RGB(kGrey, kGrey, kGrey))) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = grey_;
    windowClass.lpszClassName = kClassName;
    windowClass.hIcon =
        static_cast<HICON>(LoadImageW(resources_, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(resources_, MAKEINTRESOURCEW(kAppIcon),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClassExW(&windowClass);

    const std::wstring title = L"QF7320系列光照度传感器工具软件-" + kProgram;
    window_ = CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
    // The icons also as the window's own, where the taskbar, Alt+Tab and automation ask for them.
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(windowClass.hIcon));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(windowClass.hIconSm));
    dpi_ = dpiOf(window_);
    makeFonts();
    createControls();
    loadLamps();
    addTooltips();
    layOut();
}

MainWindow::~MainWindow() {
    if (window_ && IsWindow(window_))
        DestroyWindow(window_);
    for (const auto& [font, handle] : fonts_)
        DeleteObject(handle);
    for (HICON icon : lampIcons_)
        DestroyIcon(icon);
    DeleteObject(grey_);
}

HWND MainWindow::control(std::string_view name, int index) const {
    const auto found = byName_.find({std::string(name), index});
    return found == byName_.end() ? nullptr : found->second;
}

const ControlSpec* MainWindow::specOf(HWND control) const {
    const auto found = byWindow_.find(control);
    return found == byWindow_.end() ? nullptr : found->second;
}

const ControlSpec* MainWindow::specOfId(int id) const {
    const std::span<const ControlSpec> table = controls();
    const int at = id - kFirstId;
    return at >= 0 && at < static_cast<int>(table.size()) ? &table[static_cast<std::size_t>(at)]
                                                          : nullptr;
}

HWND MainWindow::lampInFront() const {
    // The lamps are the picture box's only children: the first of its children is the one on top.
    return GetWindow(control("Picture2"), GW_CHILD);
}

void MainWindow::bringToFront(HWND lamp) {
    SetWindowPos(lamp, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    InvalidateRect(lamp, nullptr, TRUE);
}

// Each control is made once, in the table's order, in the control it lies in; texts that are
// not only the table's (the footer's program name, the lists' items) are added here.
void MainWindow::createControls() {
    for (const ControlSpec& spec : controls()) {
        const HWND parent = spec.container.empty() ? window_ : control(spec.container);
        const wchar_t* windowClass = L"STATIC";
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (spec.visible ? WS_VISIBLE : 0);
        DWORD exStyle = 0;
        std::wstring text(spec.text);
        switch (spec.kind) {
        case Kind::Frame:
            windowClass = L"BUTTON";
            style |= BS_GROUPBOX | WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case Kind::PictureBox:
            style |= SS_LEFT | WS_CLIPCHILDREN | (spec.border ? WS_BORDER : 0);
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case Kind::Label:
            style |= (spec.centred ? SS_CENTER : SS_LEFTNOWORDWRAP) | SS_NOPREFIX |
                     (spec.tooltip.empty() ? 0 : SS_NOTIFY);
            if (spec.name == "Label4")
                text = kProgram + L" — " + text;
            break;
        case Kind::TextBox:
            windowClass = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL | (spec.centred ? ES_CENTER : ES_LEFT);
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::TextArea:
            windowClass = L"EDIT";
            style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Button:
            windowClass = L"BUTTON";
            style |= WS_TABSTOP | BS_PUSHBUTTON;
            break;
        case Kind::ComboBox:
            windowClass = L"COMBOBOX";
            style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
            break;
        case Kind::Lamp:
            style |= SS_ICON | SS_CENTERIMAGE | SS_NOTIFY;
            break;
        }
        const HWND made = CreateWindowExW(
            exStyle, windowClass, text.c_str(), style, 0, 0, 0, 0, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(idOf(spec))), instance_, nullptr);
        // The accessible name of a box is the label before it; a control's own name is there
        // for automation that looks for it (UI Automation's AutomationId is the id).
        windows_.push_back(made);
        byName_[{std::string(spec.name), spec.index}] = made;
        byWindow_[made] = &spec;
        SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(spec.font)), FALSE);

        if (spec.kind == Kind::Frame || spec.kind == Kind::PictureBox)
            SetWindowSubclass(made, containerProc, kContainerSubclass,
                              reinterpret_cast<DWORD_PTR>(this));
        if (spec.kind == Kind::ComboBox) {
            const auto items = spec.name == "Combo1" ? portItems() : rateItems();
            for (const std::wstring_view item : items)
                SendMessageW(made, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(std::wstring(item).c_str()));
            // No item selected; the edit field shows the start text.
            SendMessageW(made, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            SetWindowTextW(made, text.c_str());
        }
        if (spec.kind == Kind::TextBox || spec.kind == Kind::TextArea)
            SendMessageW(made, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
    }
    // A box lies partly over the label in front of it ("将地址       改为" holds the old address
    // in its gap): the labels go beneath every other control of their container, so that the
    // box is drawn whole and takes the clicks.
    for (std::size_t k = 0; k < windows_.size(); ++k)
        if (controls()[k].kind == Kind::Label)
            SetWindowPos(windows_[k], HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Fonts at the window's DPI. 宋体 where Windows has it (every Chinese Windows), else another
// Chinese face that Windows always has.
void MainWindow::makeFonts() {
    static const std::wstring cjk =
        firstInstalled({L"宋体", L"SimSun", L"NSimSun", L"Microsoft YaHei UI", L"Microsoft YaHei"});
    // The units' face has no Chinese of its own: where it is missing, the Chinese face serves.
    static const std::wstring units = [] {
        const std::wstring face = firstInstalled({L"Perpetua Titling MT", L"Perpetua"});
        return face.empty() ? cjk : face;
    }();
    const std::array<std::pair<Font, FontLook>, 4> looks{{
        {Font::Window, {&cjk, 900, FW_NORMAL, GB2312_CHARSET}},
        {Font::Value, {&cjk, 3600, FW_NORMAL, GB2312_CHARSET}},
        {Font::Unit, {&units, 1800, FW_LIGHT, DEFAULT_CHARSET}},
        {Font::Query, {&cjk, 1425, FW_BOLD, GB2312_CHARSET}},
    }};
    std::map<Font, HFONT> made;
    for (const auto& [font, look] : looks) {
        LOGFONTW description{};
        description.lfHeight = -MulDiv(look.hundredthsOfPoint, dpi_, 7200);
        description.lfWeight = look.weight;
        description.lfCharSet = look.charset;
        description.lfQuality = CLEARTYPE_QUALITY;
        wcsncpy(description.lfFaceName, look.face->c_str(), LF_FACESIZE - 1);
        made[font] = CreateFontIndirectW(&description);
    }
    for (const auto& [font, handle] : fonts_)
        DeleteObject(handle);
    fonts_ = std::move(made);
}

HFONT MainWindow::fontFor(Font font) const {
    return fonts_.at(font);
}

// The lamps' pictures at the size of 16 pixels at 96 DPI.
void MainWindow::loadLamps() {
    std::vector<HICON> icons;
    const int size = pixels(240, dpi_);
    for (const int id : kLampIcons)
        icons.push_back(static_cast<HICON>(
            LoadImageW(resources_, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0)));
    for (std::size_t k = 0; k < windows_.size(); ++k) {
        const ControlSpec& spec = controls()[k];
        if (spec.kind != Kind::Lamp)
            continue;
        const HICON icon = icons[static_cast<std::size_t>(spec.lamp) - 1];
        SendMessageW(windows_[k], STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
    for (HICON icon : lampIcons_)
        DestroyIcon(icon);
    lampIcons_ = std::move(icons);
}

void MainWindow::addTooltips() {
    tooltips_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    const auto add = [this](HWND tool, const wchar_t* text) {
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = window_;
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = const_cast<wchar_t*>(text);
        SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    };
    for (std::size_t k = 0; k < windows_.size(); ++k)
        if (!controls()[k].tooltip.empty())
            add(windows_[k], controls()[k].tooltip.data());

    // The port list's items: the tooltip follows the item under the pointer.
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    if (GetComboBoxInfo(control("Combo1"), &combo) && combo.hwndList) {
        portList_ = combo.hwndList;
        add(portList_, L"");
        SetWindowSubclass(portList_, portListProc, kPortListSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
    }
    SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, pixels(9000, dpi_));
}

void MainWindow::describePorts() {
    portTips_ = portSummaries ? portSummaries() : std::vector<std::wstring>();
    portTipItem_ = -1;
}

// Every control at its place and size for the window's DPI, and the window around them.
void MainWindow::layOut(const RECT* suggested) {
    for (std::size_t k = 0; k < windows_.size(); ++k) {
        const ControlSpec& spec = controls()[k];
        const HWND made = windows_[k];
        const int width = pixels(spec.width, dpi_);
        const int height = pixels(spec.height, dpi_);
        if (spec.kind != Kind::ComboBox) {
            SetWindowPos(made, nullptr, pixels(spec.left, dpi_), pixels(spec.top, dpi_), width,
                         height, SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        // A combo box's height is that of its dropped list; the closed box is as high as its
        // edit field makes it, which is set so that the box has the form's height.
        SetWindowPos(made, nullptr, pixels(spec.left, dpi_), pixels(spec.top, dpi_), width,
                     height + pixels(16 * 240, dpi_), SWP_NOZORDER | SWP_NOACTIVATE);
        // Systems count the field's height differently (Wine adds two pixels to what it is
        // told), so the height asked for is corrected by what the box turns out to be.
        int asked =
            static_cast<int>(SendMessageW(made, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        for (int attempt = 0; attempt < 4; ++attempt) {
            RECT closed{};
            GetWindowRect(made, &closed);
            const int off = height - (closed.bottom - closed.top);
            if (off == 0 || asked + off < 1)
                break;
            asked += off;
            SendMessageW(made, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
        }
    }
    const SIZE outer = outerSize(pixels(kClientWidth, dpi_), pixels(kClientHeight, dpi_), dpi_);
    if (suggested)
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, outer.cx, outer.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    else
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::show(int showCommand) {
    // Centred on the work area of the monitor it is on.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT outer{};
    GetWindowRect(window_, &outer);
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        const int width = outer.right - outer.left;
        const int height = outer.bottom - outer.top;
        SetWindowPos(window_, nullptr,
                     std::max<int>(work.left, work.left + (work.right - work.left - width) / 2),
                     std::max<int>(work.top, work.top + (work.bottom - work.top - height) / 2), 0,
                     0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    if (const HWND first = GetNextDlgTabItem(window_, nullptr, FALSE))
        SetFocus(first);
}

int MainWindow::run() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* self = static_cast<MainWindow*>(create->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (onMessage && onMessage(message, wParam, lParam, result))
        return result;
    switch (message) {
    case WM_COMMAND: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const ControlSpec* spec = control ? specOf(control) : nullptr;
        if (!spec)
            spec = specOfId(LOWORD(wParam));
        const UINT code = HIWORD(wParam);
        if (spec && spec->name == "Combo1" && code == CBN_DROPDOWN)
            describePorts();
        if (spec && onCommand)
            onCommand(*spec, control ? control : this->control(spec->name, spec->index), code);
        return 0;
    }
    case WM_NOTIFY:
        return onNotify ? onNotify(*reinterpret_cast<const NMHDR*>(lParam)) : 0;
    case WM_TIMER:
        if (onTimer)
            onTimer(wParam);
        return 0;
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(
            colourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_CTLCOLORBTN:
        // The corners around a push button show the window's grey.
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(kGrey, kGrey, kGrey));
        return reinterpret_cast<LRESULT>(grey_);
    case WM_ACTIVATE:
        // Focus comes back to the control that had it when the window was last left.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (const HWND focus = GetFocus(); focus && IsChild(window_, focus))
                lastFocus_ = focus;
        } else if (lastFocus_ && IsWindow(lastFocus_)) {
            SetFocus(lastFocus_);
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        makeFonts();
        for (std::size_t k = 0; k < windows_.size(); ++k)
            SendMessageW(windows_[k], WM_SETFONT,
                         reinterpret_cast<WPARAM>(fontFor(controls()[k].font)), TRUE);
        loadLamps();
        layOut(reinterpret_cast<const RECT*>(lParam));
        InvalidateRect(window_, nullptr, TRUE);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// Labels, frames' captions and picture boxes on the window's grey; the range hints and some
// units in red, the other units in black on whatever lies under them.
HBRUSH MainWindow::colourStatic(HDC dc, HWND control) {
    SetBkColor(dc, RGB(kGrey, kGrey, kGrey));
    if (const ControlSpec* spec = specOf(control)) {
        if (spec->ink == Ink::Red)
            SetTextColor(dc, RGB(255, 0, 0));
        else if (spec->ink == Ink::Black)
            SetTextColor(dc, RGB(0, 0, 0));
        if (spec->font == Font::Unit)
            SetBkMode(dc, TRANSPARENT);
    }
    return grey_;
}

// The short slanted stroke between the two counters, so that they read as one count over the
// other: from (2160, 240) to (2040, 480) in the frame.
void MainWindow::drawSlantLine(HWND frame6) const {
    const HDC dc = GetDC(frame6);
    const HGDIOBJ previous = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, pixels(2160, dpi_), pixels(240, dpi_), nullptr);
    LineTo(dc, pixels(2040, dpi_), pixels(480, dpi_));
    SelectObject(dc, previous);
    ReleaseDC(frame6, dc);
}

// Frames and picture boxes hold controls: what their controls tell them goes on to the window,
// where the hooks see it; they paint their inside in the window's grey.
LRESULT CALLBACK MainWindow::containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<MainWindow*>(data);
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
    case WM_DRAWITEM:
        return SendMessageW(self->window_, message, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT inside{};
        GetClientRect(window, &inside);
        FillRect(reinterpret_cast<HDC>(wParam), &inside, self->grey_);
        return 1;
    }
    case WM_PAINT: {
        const LRESULT painted = DefSubclassProc(window, message, wParam, lParam);
        const ControlSpec* spec = self->specOf(window);
        if (spec && spec->name == "Frame6")
            self->drawSlantLine(window);
        return painted;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, containerProc, kContainerSubclass);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The dropped list of Combo1: the tooltip names what the item under the pointer opens.
LRESULT CALLBACK MainWindow::portListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<MainWindow*>(data);
    if (message == WM_MOUSEMOVE) {
        const LRESULT hit = SendMessageW(window, LB_ITEMFROMPOINT, 0, lParam);
        const int item = HIWORD(hit) ? -1 : static_cast<int>(LOWORD(hit));
        if (item != self->portTipItem_) {
            self->portTipItem_ = item;
            const std::wstring text = item >= 0 && item < static_cast<int>(self->portTips_.size())
                                          ? self->portTips_[static_cast<std::size_t>(item)]
                                          : std::wstring();
            TOOLINFOW info{};
            info.cbSize = sizeof info;
            info.hwnd = self->window_;
            info.uId = reinterpret_cast<UINT_PTR>(window);
            info.lpszText = const_cast<wchar_t*>(text.c_str());
            SendMessageW(self->tooltips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, portListProc, kPortListSubclass);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace win32
