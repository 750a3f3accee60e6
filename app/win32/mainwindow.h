#pragma once

// The window of qf7320-tool.exe: every control of the form made from the layout table
// (app/win32/layout.h), each a window of Windows' standard classes (a group box, static text, an
// edit control, a push button, a combo box, a static icon for each lamp), so that screen readers,
// UI automation and a technician's scripts find, read and press them. Places and sizes follow the
// monitor's DPI (per-monitor aware); the fonts are those the form names, with a Chinese face that
// Windows always has standing in for 宋体 where it is missing.
//
// The window does nothing of its own when a control is used: whoever binds the form to it hooks
// the messages it wants (onCommand, onNotify, onTimer, onMessage) and reads and writes the controls
// it finds with control().

#include "app/win32/layout.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>

namespace win32 {

class MainWindow {
public:
    // A message the window's procedure hands to onMessage like any other; free for the serial
    // component's posts.
    static constexpr UINT kSerialMessage = WM_APP + 1;

    // Makes the window, hidden, with every control at its place and with its start text. The
    // icons are loaded from `resources` (the program's own module when none is given).
    explicit MainWindow(HINSTANCE instance, HMODULE resources = nullptr);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND hwnd() const { return window_; }

    // The control of that name and array index (-1 for a single control); nullptr when there is
    // none.
    HWND control(std::string_view name, int index = -1) const;
    // The table's row of a control, looked up by its window or by its id; nullptr for another.
    const ControlSpec* specOf(HWND control) const;
    const ControlSpec* specOfId(int id) const;
    // The control's id (its WM_COMMAND identifier).
    static int idOf(const ControlSpec& spec);

    // Centres the window on its monitor and shows it.
    void show(int showCommand);
    // The message loop, with Tab, Shift+Tab, the arrow keys, Enter and Space on the controls as
    // in a dialog, until the window is closed; returns the program's exit status.
    int run();

    // The hooks. onMessage sees every message of the window first and returns true when it has
    // handled it (its result in `result`); WM_COMMAND and WM_NOTIFY from any control, wherever
    // it lies, reach the window itself.
    std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)> onMessage;
    // A control's WM_COMMAND notification (BN_CLICKED, CBN_SELCHANGE, EN_CHANGE …).
    std::function<void(const ControlSpec& spec, HWND control, UINT code)> onCommand;
    std::function<LRESULT(const NMHDR& header)> onNotify;
    std::function<void(UINT_PTR timer)> onTimer;
    // What each port of Combo1 leads to, COM1 first, asked for each time the list opens; shown
    // as the tooltip of the item the pointer rests on.
    std::function<std::vector<std::wstring>()> portSummaries;

    // The lamps lie on one another in Picture2; the one in front is the one seen.
    HWND lampInFront() const;
    static void bringToFront(HWND lamp);

    // The DPI the window is laid out for now.
    int dpi() const { return dpi_; }

    // UTF-8 and UTF-16, for the binding's texts.
    static std::wstring wide(std::string_view utf8);
    static std::string narrow(std::wstring_view utf16);

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR data);
    static LRESULT CALLBACK portListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void layOut(const RECT* suggested = nullptr);
    void makeFonts();
    HFONT fontFor(Font font) const;
    void loadLamps();
    void addTooltips();
    void describePorts();
    HBRUSH colourStatic(HDC dc, HWND control);
    void drawSlantLine(HWND frame6) const;

    HINSTANCE instance_;
    HMODULE resources_;
    HWND window_ = nullptr;
    int dpi_ = 96;
    HBRUSH grey_ = nullptr;
    std::map<Font, HFONT> fonts_;
    std::vector<HWND> windows_; // the controls, in the table's order
    std::map<std::pair<std::string, int>, HWND> byName_;
    std::map<HWND, const ControlSpec*> byWindow_;
    std::vector<HICON> lampIcons_;
    HWND tooltips_ = nullptr;
    HWND portList_ = nullptr;
    HWND lastFocus_ = nullptr;
    int portTipItem_ = -1;
    std::vector<std::wstring> portTips_;
};

} // namespace win32
