// qf7320-wincheck.exe: the Windows window's checks that must run on Windows (here under Wine),
// driven by test_windows_window on Linux, which gives the Wine prefix its COM ports (the
// simulator's pseudo-terminals) and its display.
//
//   qf7320-wincheck window EXE   starts qf7320-tool.exe and reads its controls back as UI
//                                automation would: class, text, place and size, font, the lamp
//                                in front, Tab order; prints the time from start to painted
//   qf7320-wincheck serial N     the serial component on COMN, against the simulator there;
//                                prints "kill the simulator" and waits for the line to go, when
//                                it gets there
//   qf7320-wincheck settings     the settings texts a DCB takes and those it refuses
//
// Each failed check prints a line "FAIL: ..."; the exit status is the number of failures.

#include "app/win32/layout.h"
#include "app/win32/mainwindow.h"
#include "platform/files.h"
#include "serial/comport.h"
#include "serial/win32serialcomponent.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <commctrl.h>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// Runs the thread's messages until `done` or the time is up; true when done.
bool pumpUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        // At most a slice: what is waited for may be another process's window, which sends
        // this thread nothing.
        constexpr long long kSliceMs = 10;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, kSliceMs)),
                                  QS_ALLINPUT);
    }
}

// ---------------------------------------------------------------------------------------------
// The window

struct Found {
    HWND window = nullptr;
    std::vector<HWND> controls;
};

BOOL CALLBACK collect(HWND control, LPARAM found) {
    reinterpret_cast<Found*>(found)->controls.push_back(control);
    return TRUE;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 63);
    return name;
}

// The text as UI automation reads it from another process: WM_GETTEXT, which the system carries
// across (GetWindowText gives only the caption the system keeps, empty for an edit control).
std::wstring windowText(HWND window) {
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

HWND byId(const Found& found, int id) {
    for (HWND control : found.controls)
        if (GetDlgCtrlID(control) == id)
            return control;
    return nullptr;
}

std::string nameOf(const win32::ControlSpec& spec) {
    std::string name(spec.name);
    if (spec.index >= 0) {
        name += '(';
        name += std::to_string(spec.index);
        name += ')';
    }
    return name;
}

// The place of a control in its container's client area, in pixels.
RECT placeIn(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

const std::wstring& expectedClass(win32::Kind kind) {
    static const std::wstring button = L"Button", edit = L"Edit", stat = L"Static",
                              combo = L"ComboBox";
    switch (kind) {
    case win32::Kind::Frame:
    case win32::Kind::Button:
        return button;
    case win32::Kind::TextBox:
    case win32::Kind::TextArea:
        return edit;
    case win32::Kind::ComboBox:
        return combo;
    default:
        return stat;
    }
}

int checkWindow(const std::wstring& exe) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + exe + L"\"";
    const auto started = std::chrono::steady_clock::now();
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        check(false, "qf7320-tool.exe does not start");
        return failures;
    }
    // Shown, then idle in its message loop once it has painted.
    Found found;
    pumpUntil(
        [&] {
            found.window = FindWindowW(L"QF7320ToolWindow", nullptr);
            return found.window && IsWindowVisible(found.window);
        },
        30000);
    WaitForInputIdle(process.hProcess, 10000);
    const auto painted = std::chrono::steady_clock::now();
    check(found.window != nullptr, "no window of class QF7320ToolWindow");
    if (!found.window)
        return failures;
    std::printf(
        "painted %lld ms after the start\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(painted - started).count()));

    check(platform::narrow(windowText(found.window)).starts_with("QF7320系列光照度传感器工具软件-"),
          "window caption: " + platform::narrow(windowText(found.window)));
    RECT client{};
    GetClientRect(found.window, &client);
    check(client.right == 829 && client.bottom == 581,
          "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom) +
              ", not 829 x 581 (12435 x 8715 twips)");

    EnumChildWindows(found.window, collect, reinterpret_cast<LPARAM>(&found));
    const std::span<const win32::ControlSpec> table = win32::controls();
    check(found.controls.size() >= table.size(),
          "controls: " + std::to_string(found.controls.size()));
    for (std::size_t k = 0; k < table.size(); ++k) {
        const win32::ControlSpec& spec = table[k];
        const std::string name = nameOf(spec);
        const HWND control = byId(found, 1000 + static_cast<int>(k));
        check(control != nullptr, name + ": missing");
        if (!control)
            continue;
        check(className(control) == expectedClass(spec.kind),
              name + ": class " + platform::narrow(className(control)));
        std::wstring text(spec.text);
        // The form's load event has run by the time the window is painted: requests go to
        // station 1, and with no comm.set the rate is 9600.
        if (spec.name == "txtStationID")
            text = L"1";
        else if (spec.name == "Combo2")
            text = L"9600";
        if (spec.name == "Label4")
            check(platform::narrow(windowText(control)).ends_with(" — " + platform::narrow(text)),
                  name + ": text " + platform::narrow(windowText(control)));
        else if (spec.kind != win32::Kind::Lamp && spec.kind != win32::Kind::PictureBox)
            check(windowText(control) == text, name + ": text \"" +
                                                   platform::narrow(windowText(control)) +
                                                   "\", not \"" + platform::narrow(text) + "\"");
        const RECT place = placeIn(control);
        const RECT wanted{spec.left / 15, spec.top / 15, (spec.left + spec.width) / 15,
                          (spec.top + spec.height) / 15};
        check(EqualRect(&place, &wanted),
              name + ": at " + std::to_string(place.left) + "," + std::to_string(place.top) + " " +
                  std::to_string(place.right - place.left) + "x" +
                  std::to_string(place.bottom - place.top) + ", not " +
                  std::to_string(wanted.left) + "," + std::to_string(wanted.top) + " " +
                  std::to_string(wanted.right - wanted.left) + "x" +
                  std::to_string(wanted.bottom - wanted.top));
        const bool visible = (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
        check(visible == spec.visible, name + (visible ? ": visible" : ": hidden"));
        const HWND container = spec.container.empty() ? found.window : [&] {
            for (std::size_t c = 0; c < table.size(); ++c)
                if (table[c].name == spec.container)
                    return byId(found, 1000 + static_cast<int>(c));
            return HWND{};
        }();
        check(GetParent(control) == container, name + ": not in " + std::string(spec.container));
    }

    // The red lamp in front, the yellow one behind it, the green one at the back.
    const auto idOfName = [&](std::string_view name) {
        for (std::size_t k = 0; k < table.size(); ++k)
            if (table[k].name == name)
                return byId(found, 1000 + static_cast<int>(k));
        return HWND{};
    };
    const HWND front = GetWindow(idOfName("Picture2"), GW_CHILD);
    check(front == idOfName("imgNotConnected") &&
              GetWindow(front, GW_HWNDNEXT) == idOfName("ImgYellow") &&
              GetWindow(GetWindow(front, GW_HWNDNEXT), GW_HWNDNEXT) == idOfName("imgConnected"),
          "the lamps are not red, yellow, green from the front");

    // The lists' items; with no comm.set no port is selected.
    const HWND ports = idOfName("Combo1");
    check(SendMessageW(ports, CB_GETCOUNT, 0, 0) == 16 &&
              SendMessageW(ports, CB_GETCURSEL, 0, 0) == -1,
          "Combo1: not 16 items with none selected");
    wchar_t item[16] = {};
    SendMessageW(ports, CB_GETLBTEXT, 11, reinterpret_cast<LPARAM>(item));
    check(std::wstring(item) == L"COM12", "Combo1 item 11: " + platform::narrow(item));
    const HWND rates = idOfName("Combo2");
    SendMessageW(rates, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(item));
    check(SendMessageW(rates, CB_GETCOUNT, 0, 0) == 4 && std::wstring(item) == L"14400",
          "Combo2: not the four rates");

    // Tab goes from each stop to the next in the table's order, through every frame.
    std::vector<HWND> stops;
    for (std::size_t k = 0; k < table.size(); ++k)
        if (const HWND control = byId(found, 1000 + static_cast<int>(k));
            control && table[k].visible && (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP))
            stops.push_back(control);
    for (std::size_t k = 0; k + 1 < stops.size(); ++k)
        check(GetNextDlgTabItem(found.window, stops[k], FALSE) == stops[k + 1],
              "Tab after control " + std::to_string(GetDlgCtrlID(stops[k])) + " goes elsewhere");

    // The lamps: the one in front as the window itself finds it.
    PostMessageW(found.window, WM_CLOSE, 0, 0);
    check(WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0,
          "the window does not close");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return failures;
}

// The program's resources: its icon and the lamps', the manifest (common controls 6,
// per-monitor DPI, the UTF-8 code page) and the version.
void checkResources(const std::wstring& exe) {
    const HMODULE module = LoadLibraryExW(
        exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "the program's resources cannot be read");
    if (!module)
        return;
    for (const int id : {1, 11, 12, 13})
        check(FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14)) !=
                  nullptr, // RT_GROUP_ICON
              "no icon " + std::to_string(id));
    check(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) != nullptr, // RT_VERSION
          "no version");
    const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    check(manifest != nullptr, "no manifest");
    if (manifest) {
        const std::string text(
            static_cast<const char*>(LockResource(LoadResource(module, manifest))),
            SizeofResource(module, manifest));
        for (const char* wanted : {"Microsoft.Windows.Common-Controls", "PerMonitorV2",
                                   "<activeCodePage", "UTF-8</activeCodePage>"})
            check(text.find(wanted) != std::string::npos,
                  std::string("the manifest lacks ") + wanted);
    }
    FreeLibrary(module);
}

// What another process cannot read (fonts and icons are handles of the window's own process): the
// same window made in this one.
int checkWindowInside(const std::wstring& exe) {
    const HMODULE resources = LoadLibraryExW(
        exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    win32::MainWindow made(GetModuleHandleW(nullptr), resources);
    check(GetClassLongPtrW(made.hwnd(), GCLP_HICON) != 0 &&
              GetClassLongPtrW(made.hwnd(), GCLP_HICONSM) != 0,
          "the window has no icon");
    for (const char* lamp : {"imgNotConnected", "ImgYellow", "imgConnected"})
        check(SendMessageW(made.control(lamp), STM_GETIMAGE, IMAGE_ICON, 0) != 0,
              std::string(lamp) + " has no picture");
    check(made.dpi() == 96, "laid out at " + std::to_string(made.dpi()) + " DPI");
    const auto fontOf = [&](std::string_view name, int index) {
        LOGFONTW font{};
        GetObjectW(
            reinterpret_cast<HFONT>(SendMessageW(made.control(name, index), WM_GETFONT, 0, 0)),
            sizeof font, &font);
        return font;
    };
    const LOGFONTW window = fontOf("Label8", 0);
    const LOGFONTW reading = fontOf("txtValue", 0);
    const LOGFONTW query = fontOf("comDoOnce", -1);
    const LOGFONTW unit = fontOf("lblDanWei", 2);
    std::printf("fonts: window \"%s\" %ld, reading %ld, query %ld weight %ld, units \"%s\"\n",
                platform::narrow(window.lfFaceName).c_str(), window.lfHeight, reading.lfHeight,
                query.lfHeight, query.lfWeight, platform::narrow(unit.lfFaceName).c_str());
    // The readings at 36 points, the query buttons at 14.25 points bold, both in the Chinese face
    // of every other text; the units at 18 points, light.
    check(window.lfHeight == -12, "the window's font is not 9 points");
    check(reading.lfHeight == -48, "the reading's font is not 36 points");
    check(query.lfHeight == -19 && query.lfWeight == FW_BOLD,
          "the query buttons' font is not 14.25 points bold");
    check(unit.lfHeight == -24 && unit.lfWeight == FW_LIGHT,
          "the units' font is not 18 points light");
    check(window.lfFaceName[0] != 0 && std::wstring(reading.lfFaceName) == window.lfFaceName &&
              std::wstring(query.lfFaceName) == window.lfFaceName,
          "the fonts' faces differ");
    // Each control with the font its row names.
    for (const win32::ControlSpec& spec : win32::controls()) {
        if (spec.kind == win32::Kind::Lamp)
            continue;
        const LOGFONTW font = fontOf(spec.name, spec.index);
        const LONG wanted = spec.font == win32::Font::Value   ? -48
                            : spec.font == win32::Font::Query ? -19
                            : spec.font == win32::Font::Unit  ? -24
                                                              : -12;
        check(font.lfHeight == wanted, nameOf(spec) + ": font of " + std::to_string(font.lfHeight));
    }
    // The lamps are brought to the front one at a time.
    for (const char* lamp : {"imgConnected", "ImgYellow", "imgNotConnected"}) {
        win32::MainWindow::bringToFront(made.control(lamp));
        check(made.lampInFront() == made.control(lamp), std::string(lamp) + " not in front");
    }
    return failures;
}

// ---------------------------------------------------------------------------------------------
// The serial component

constexpr UINT kEvent = WM_APP + 1;

struct Line {
    HWND sink = nullptr;
    Win32SerialComponent* comm = nullptr;
    std::vector<int> events;
    std::vector<std::vector<std::uint8_t>> reads; // what each receive event read
    bool readInHandler = true;
    bool openInHandler = true;
};

LRESULT CALLBACK sinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kEvent) {
        auto* line = reinterpret_cast<Line*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        line->comm->dispatch();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const std::vector<std::uint8_t> kQuery{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};

int checkSerial(int port) {
    WNDCLASSW sinkClass{};
    sinkClass.lpfnWndProc = sinkProc;
    sinkClass.lpszClassName = L"SerialSink";
    RegisterClassW(&sinkClass);
    Line line;
    line.sink = CreateWindowW(L"SerialSink", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
    SetWindowLongPtrW(line.sink, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&line));
    Win32SerialComponent comm(line.sink, kEvent);
    line.comm = &comm;
    comm.onComm = [&] {
        line.events.push_back(comm.commEvent());
        line.openInHandler = comm.portOpen();
        if (comm.commEvent() == Win32SerialComponent::EventReceive && line.readInHandler)
            line.reads.push_back(comm.input());
    };
    const auto expectNothing = [&](const std::string& what) {
        const std::size_t before = line.events.size();
        pumpUntil([&] { return line.events.size() != before; }, 300);
        check(line.events.size() == before, what + ": an event too many");
    };
    // A request as the handlers make it: nothing raised while it is prepared, the waiting bytes
    // discarded, the threshold armed before the frame goes.
    const auto request = [&](int replyLength) {
        line.events.clear();
        line.reads.clear();
        comm.setRThreshold(0);
        comm.setInBufferCount(0);
        comm.setRThreshold(replyLength);
        check(comm.setOutput(kQuery), "the query is not taken");
    };

    // Settings and ports taken as the window gives them, and refused while the port is open.
    check(comm.setCommPort(port) && comm.commPort() == port, "port " + std::to_string(port));
    check(comm.setSettings("9600,N,8,1"), "9600,N,8,1 refused");
    check(!comm.portOpen() && comm.setInputMode(1) && comm.setInputLen(0) &&
              comm.setInBufferCount(0) && comm.setOutBufferCount(0) && comm.setRThreshold(1) &&
              comm.setSThreshold(0),
          "setting up a closed port failed");
    check(!comm.setOutput(kQuery), "a closed port takes bytes");
    check(comm.input().empty(), "a closed port has bytes");
    check(comm.setPortOpen(true) && comm.portOpen(),
          "COM" + std::to_string(port) + " does not open");
    check(!comm.setPortOpen(true), "opened twice");
    check(!comm.setCommPort(port == 1 ? 2 : 1) && comm.commPort() == port,
          "the port changed while open");
    check(comm.setSettings("19200,N,8,1") && comm.setSettings("9600,N,8,1"),
          "the rate does not change while open");
    check(!comm.setSettings("9600,X,8,1"), "a bad settings text is taken");

    // One query: one receive event once the seventh byte waits, with the whole reply.
    request(7);
    check(pumpUntil([&] { return !line.events.empty(); }, 5000), "no reply event");
    expectNothing("one query");
    check(line.events == std::vector<int>{2}, "events of one query");
    check(line.reads.size() == 1 && line.reads[0].size() == 7 && line.reads[0][0] == 0x01 &&
              line.reads[0][1] == 0x03 && line.reads[0][2] == 0x02,
          "the reply: " + (line.reads.empty() ? std::string("none") : hex(line.reads[0])));

    // Threshold 1, as start-up and the port selection leave it: every event reports bytes that
    // are there (none is a left-over of one whose bytes were read already), and together they
    // are the reply.
    request(1);
    pumpUntil(
        [&] {
            std::size_t got = 0;
            for (const auto& read : line.reads)
                got += read.size();
            return got >= 7;
        },
        5000);
    expectNothing("threshold 1");
    std::size_t total = 0;
    for (const auto& read : line.reads) {
        check(!read.empty(), "a receive event with nothing to read");
        total += read.size();
    }
    check(total == 7, "threshold 1: " + std::to_string(total) + " bytes");

    // Bytes left waiting are discarded by the next request, and a left-over event is dropped.
    line.readInHandler = false;
    request(7);
    check(pumpUntil([&] { return !line.events.empty(); }, 5000), "no event for a reply not read");
    check(comm.setInBufferCount(0) && comm.input().empty(), "discarded bytes can still be read");
    line.readInHandler = true;

    // The threshold at 0: the reply raises nothing.
    request(0);
    expectNothing("threshold 0");
    check(comm.input().size() == 7, "threshold 0: the reply is not waiting");

    // The line goes: the simulator is killed by the test, and the component reports the device
    // gone with the port closed, or a line error, as the Qt binding does.
    request(7);
    pumpUntil([&] { return !line.events.empty(); }, 5000);
    line.events.clear();
    std::printf("kill the simulator\n");
    std::fflush(stdout);
    const bool reported = pumpUntil([&] { return !line.events.empty(); }, 15000);
    check(reported, "the line went and nothing was reported");
    if (reported) {
        std::printf("after the line went: event %d, port %s\n", line.events[0],
                    line.openInHandler ? "open" : "closed");
        check(line.events[0] == Win32SerialComponent::EventDeviceGone && !line.openInHandler,
              "not the device gone with the port closed");
        check(!comm.portOpen() && !comm.setOutput(kQuery), "the port still takes bytes");
    }
    DestroyWindow(line.sink);
    return failures;
}

// ---------------------------------------------------------------------------------------------
// Settings texts and port names

int checkSettings() {
    struct Case {
        const char* text;
        bool taken;
        DWORD baud;
        BYTE parity, dataBits, stopBits;
    };
    const Case cases[] = {
        {"9600,N,8,1", true, 9600, NOPARITY, 8, ONESTOPBIT},
        {"19200,n,8,1", true, 19200, NOPARITY, 8, ONESTOPBIT},
        {"4800,E,7,2", true, 4800, EVENPARITY, 7, TWOSTOPBITS},
        {"115200,O,8,1.5", true, 115200, ODDPARITY, 8, ONE5STOPBITS},
        {" 14400 , M , 5 , 1 ", true, 14400, MARKPARITY, 5, ONESTOPBIT},
        {"1200,S,6,1", true, 1200, SPACEPARITY, 6, ONESTOPBIT},
        {"0,N,8,1", false, 0, 0, 0, 0},
        {"-9600,N,8,1", false, 0, 0, 0, 0},
        {"9600,N,9,1", false, 0, 0, 0, 0},
        {"9600,N,4,1", false, 0, 0, 0, 0},
        {"9600,X,8,1", false, 0, 0, 0, 0},
        {"9600,N,8,3", false, 0, 0, 0, 0},
        {"9600,N,8", false, 0, 0, 0, 0},
        {"9600,N,8,1,", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"9600.5,N,8,1", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Win32SerialComponent::LineSettings got;
        const bool taken = Win32SerialComponent::parseSettings(c.text, got);
        check(taken == c.taken, std::string("\"") + c.text + (taken ? "\" taken" : "\" refused"));
        if (taken && c.taken)
            check(got.baud == c.baud && got.parity == c.parity && got.dataBits == c.dataBits &&
                      got.stopBits == c.stopBits,
                  std::string("\"") + c.text + "\" read wrongly");
    }

    // COM1 … COM16 as the list offers them, each by the name that opens COM10 and above too;
    // port numbers outside 1-255 refused.
    for (int port = 1; port <= 16; ++port)
        check(serial::comPortDevice({}, port) == "\\\\.\\COM" + std::to_string(port),
              "COM" + std::to_string(port) + " named " + serial::comPortDevice({}, port));
    Win32SerialComponent comm([] {});
    check(!comm.setCommPort(0) && !comm.setCommPort(256) && comm.setCommPort(255) &&
              comm.commPort() == 255,
          "port numbers 0, 256, 255");
    check(comm.setCommPort(5) && !comm.setPortOpen(true) && !comm.portOpen(),
          "COM5, which the prefix does not have, opens");
    return failures;
}

} // namespace

int wmain(int argc, wchar_t* argv[]) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"window" && argc > 2) {
        INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&common);
        checkWindow(argv[2]);
        checkResources(argv[2]);
        return checkWindowInside(argv[2]);
    }
    if (mode == L"serial" && argc > 2)
        return checkSerial(_wtoi(argv[2]));
    if (mode == L"settings")
        return checkSettings();
    std::printf("usage: qf7320-wincheck window EXE | serial N | settings\n");
    return 100;
}
