// qf7320-tool.exe: the window on Windows.

#include "app/win32/mainwindow.h"

#include "platform/files.h"
#include "serial/porttext.h"

#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX common{};
    common.dwSize = sizeof common;
    common.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&common);

    win32::MainWindow window(instance);
    const std::string programDir = platform::programDirectory();
    window.portSummaries = [programDir] {
        std::vector<std::wstring> summaries;
        for (const std::string& summary : serial::windowPortSummaries(programDir))
            summaries.push_back(win32::MainWindow::wide(summary));
        return summaries;
    };
    window.show(showCommand);
    return window.run();
}
