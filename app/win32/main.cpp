// qf7320-tool.exe: the window on Windows.

#include "app/win32/formbinding.h"
#include "app/win32/mainwindow.h"

#include "platform/files.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // The common controls are registered first, because the window's constructor makes the tooltip
    // control.
    INITCOMMONCONTROLSEX common{};
    common.dwSize = sizeof common;
    common.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&common);

    win32::MainWindow window(instance);
    // The form hooks the still hidden window before it is shown, and, declared after it, is
    // destroyed before it.
    win32::FormBinding form(window, platform::programDirectory());
    form.show(showCommand);
    return window.run();
}
