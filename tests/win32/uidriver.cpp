// qf7320-uidriver.exe: drives the real qf7320-tool.exe as UI automation does on Windows (here
// under Wine), for test_windows_form on Linux, which gives the Wine prefix its display and its COM
// ports (the simulator's pseudo-terminals) and reads what the window shows.
//
// It reads one command a line on standard input and answers each with one line, UTF-8, fields
// separated by tabs. Controls are named as the form names them, with the index of a control
// array after the name ("txtsetValue 1"), -1 for a single control; the driver finds each by its
// id, as UI Automation's AutomationId finds it, from the window's own layout table.
//
//   start EXE              starts the window and waits for it; "ok", or "error\tWHY"
//   text NAME I            "text\tTEXT": what the control shows (a list: its edit field)
//   selected NAME I        "selected\tK": the list's selected item, -1 for none
//   lamp                   "lamp\tNAME": the lamp in front
//   type NAME I TEXT...    types TEXT (the rest of the line) over what the box holds, a
//                          character at a time as the keyboard does; "ok"
//   click NAME I           clicks the button as its Invoke pattern does (BM_CLICK)
//   pick NAME I K          picks item K of the list as its SelectionItem pattern does: the
//                          selection, then CBN_SELCHANGE to its parent, as a pick by the mouse
//   box MS                 waits up to MS milliseconds for a message box
//   ok                     presses OK on the message box that is open
//   quit                   closes the window; "exited\tCODE"
//
// click, pick, box and ok answer once the window's handler has returned, or once a message box
// stops it: "done", or "box\tTITLE\tTEXT\tICON" (ICON: none, warning or other) for the box, which
// stays open until "ok". A handler still running after the box is closed is waited for again by
// "ok", which answers the same way. "box" answers "none" when no box came.

#include "app/win32/layout.h"
#include "app/win32/mainwindow.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& text) {
    return win32::MainWindow::wide(text);
}
std::string narrow(const std::wstring& text) {
    return win32::MainWindow::narrow(text);
}

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Texts go on one line: tabs and line ends as escapes.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\t')
            line += "\\t";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

// A window's text as another process reads it: WM_GETTEXT, which Windows carries across.
std::wstring textOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_NORMAL, 5000, &copied);
    text.resize(copied);
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

class Driver {
public:
    ~Driver() {
        if (pending_.joinable())
            pending_.join();
        if (process_.hProcess) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }

    void start(const std::string& exe) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = L"\"" + wide(exe) + L"\"";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process_)) {
            answer("error\tCreateProcess " + std::to_string(GetLastError()));
            return;
        }
        WaitForInputIdle(process_.hProcess, 30000);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!(window_ = mainWindow()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer(window_ ? "ok" : "error\tno window");
    }

    HWND control(const std::string& name, int index) const {
        for (const win32::ControlSpec& spec : win32::controls())
            if (spec.name == name && spec.index == index)
                return findId(window_, win32::MainWindow::idOf(spec));
        return nullptr;
    }

    std::string nameOf(HWND control) const {
        const int id = GetDlgCtrlID(control);
        for (const win32::ControlSpec& spec : win32::controls())
            if (win32::MainWindow::idOf(spec) == id)
                return std::string(spec.name);
        return "?";
    }

    void text(HWND control) { answer("text\t" + oneLine(narrow(textOf(control)))); }

    void selected(HWND list) {
        DWORD_PTR k = 0;
        SendMessageTimeoutW(list, CB_GETCURSEL, 0, 0, SMTO_NORMAL, 5000, &k);
        answer("selected\t" + std::to_string(static_cast<int>(static_cast<LRESULT>(k))));
    }

    // The lamps are Picture2's children; the first in its z-order is the one on top.
    void lamp() {
        const HWND top = GetWindow(control("Picture2", -1), GW_CHILD);
        answer("lamp\t" + (top ? nameOf(top) : std::string("none")));
    }

    // Over what the box holds, as a user who selects it all and types: a list's text is typed
    // into its edit field.
    void type(HWND box, const std::wstring& typed) {
        if (classOf(box) == L"ComboBox")
            box = FindWindowExW(box, nullptr, L"Edit", nullptr);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(box, EM_SETSEL, 0, -1, SMTO_NORMAL, 5000, &ignored);
        if (typed.empty())
            SendMessageTimeoutW(box, WM_CHAR, VK_BACK, 0, SMTO_NORMAL, 5000, &ignored);
        for (const wchar_t c : typed)
            SendMessageTimeoutW(box, WM_CHAR, c, 0, SMTO_NORMAL, 5000, &ignored);
        answer("ok");
    }

    void click(HWND button) {
        run([button] {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, 600000, &ignored);
        });
    }

    void pick(HWND list, int k) {
        run([list, k] {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(list, CB_SETCURSEL, static_cast<WPARAM>(k), 0, SMTO_NORMAL, 5000,
                                &ignored);
            SendMessageTimeoutW(GetParent(list), WM_COMMAND,
                                MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                                reinterpret_cast<LPARAM>(list), SMTO_NORMAL, 600000, &ignored);
        });
    }

    void waitForBox(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (const HWND box = openBox()) {
                answer(describeBox(box));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        answer("none");
    }

    void ok() {
        const HWND box = openBox();
        if (!box) {
            answer("error\tno box");
            return;
        }
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (IsWindow(box) && IsWindowVisible(box) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        settle();
    }

    void quit() {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(process_.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        answer("exited\t" + std::to_string(code));
    }

private:
    // Runs a send that may not return before a message box closes on a thread of its own, and
    // answers once it has returned or a box is open.
    template <class Send> void run(Send send) {
        if (pending_.joinable())
            pending_.join();
        done_ = false;
        pending_ = std::thread([this, send] {
            send();
            done_ = true;
        });
        settle();
    }

    void settle() {
        for (;;) {
            if (done_) {
                if (pending_.joinable())
                    pending_.join();
                answer(openBox() ? describeBox(openBox()) : "done");
                return;
            }
            if (const HWND box = openBox()) {
                answer(describeBox(box));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static HWND findId(HWND parent, int id) {
        struct Search {
            int id;
            HWND found;
        } search{id, nullptr};
        EnumChildWindows(
            parent,
            [](HWND child, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                if (GetDlgCtrlID(child) == s->id) {
                    s->found = child;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // The first visible top-level window of the tool's process with a caption: a message box or
    // the window.
    HWND topLevel(bool dialog) const {
        struct Search {
            DWORD process;
            bool dialog;
            HWND found;
        } search{process_.dwProcessId, dialog, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process != s->process || !IsWindowVisible(window))
                    return TRUE;
                // The window has a caption; a message box is a dialog of class #32770.
                const bool isDialog = classOf(window) == L"#32770";
                const bool captioned = (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) != 0;
                if (isDialog == s->dialog && captioned) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND mainWindow() const { return topLevel(false); }
    HWND openBox() const { return topLevel(true); }

    // A message box's title, its text (the static control 0xFFFF of every message box) and its
    // icon (the static icon among its controls, compared with the system's exclamation).
    static std::string describeBox(HWND box) {
        const std::string title = narrow(textOf(box));
        const std::string text = narrow(textOf(GetDlgItem(box, 0xFFFF)));
        std::string icon = "none";
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (classOf(child) != L"Static" ||
                (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON ||
                !IsWindowVisible(child))
                continue;
            DWORD_PTR shown = 0;
            SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &shown);
            if (!shown)
                continue;
            icon = reinterpret_cast<HICON>(shown) == LoadIconW(nullptr, IDI_EXCLAMATION) ? "warning"
                                                                                         : "other";
        }
        return "box\t" + oneLine(title) + "\t" + oneLine(text) + "\t" + icon;
    }

    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
    std::thread pending_;
    std::atomic<bool> done_{true};
};

} // namespace

int wmain() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    Driver driver;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        std::string name;
        words >> command;
        // A control's name and, when the next word is a number, its index.
        auto named = [&]() {
            int index = -1;
            words >> name >> index;
            return driver.control(name, index);
        };
        // The rest of the line after one blank: the text to type.
        auto rest = [&]() {
            std::string text;
            std::getline(words, text);
            if (!text.empty() && text.front() == ' ')
                text.erase(0, 1);
            return text;
        };
        if (command == "start") {
            driver.start(rest());
        } else if (command == "text") {
            const HWND c = named();
            c ? driver.text(c) : answer("error\tno control " + name);
        } else if (command == "selected") {
            const HWND c = named();
            c ? driver.selected(c) : answer("error\tno control " + name);
        } else if (command == "lamp") {
            driver.lamp();
        } else if (command == "type") {
            const HWND c = named();
            const std::string typed = rest();
            c ? driver.type(c, wide(typed)) : answer("error\tno control " + name);
        } else if (command == "click") {
            const HWND c = named();
            c ? driver.click(c) : answer("error\tno control " + name);
        } else if (command == "pick") {
            const HWND c = named();
            int k = -1;
            words >> k;
            c ? driver.pick(c, k) : answer("error\tno control " + name);
        } else if (command == "box") {
            int ms = 0;
            words >> ms;
            driver.waitForBox(ms);
        } else if (command == "ok") {
            driver.ok();
        } else if (command == "quit") {
            driver.quit();
            return 0;
        } else {
            answer("error\tunknown command " + command);
        }
    }
    return 0;
}
