/*
 * Starts the tool: builds its one window over a Qt serial component, centres it on the primary
 * screen, shows it and runs the event loop.
 */
#include "app/qt/frmmain.h"
#include "app/qt/look.h"
#include "app/qt/messagesink.h"
#include "app/qt/qtserialcomponent.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qf7320-tool"));

    const QString programDir = frmMain::defaultProgramDir();
    MessageBoxSink messages;
    frmMain window(std::make_unique<QtSerialComponent>(programDir), messages, programDir);
    // The sink exists before the window, so its boxes get the window as parent only from here on.
    messages.setParent(&window);

    look::centreOnScreen(window);
    window.show();
    return QApplication::exec();
}
