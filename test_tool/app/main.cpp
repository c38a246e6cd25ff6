// kelvanore-test-tool: the Kelvanore CAN Radar Test Tool.

#include <QApplication>
#include <QIcon>

#include "platform/std_streams.h"
#include "resources/about_texts.h"
#include "test_tool/app/command_line.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/message_boxes.h"
#include "test_tool/app/termination_signals.h"

int main(int argc, char* argv[])
{
    // Before Qt, the log or the CAN layer open anything.
    if (!platform::ensureStandardStreams())
        return 1;
    if (const auto answered = answerTestToolCommandLine(argc, argv))
        return *answered;
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(Ccorvane_200App::kAppId);
    QApplication::setDesktopFileName("kelvanore-test-tool");
    QApplication::setWindowIcon(QIcon(kTestToolIconPath));
    // The main window's close ends the program; the tables alone do not keep it running.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtMessageBoxes();

    Ccorvane_200App theApp;
    if (!theApp.InitInstance())
        return 1;
    closeOnTerminationSignals(*theApp.mainFrame());
    const int status = theApp.Run();
    // The pipe client's failures go to standard output: lost, they are a failure of their own.
    return platform::standardOutputWritten("kelvanore-test-tool") || status != 0 ? status : 1;
}
