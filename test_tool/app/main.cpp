// kelvanore-test-tool: the Kelvanore CAN Radar Test Tool.

#include <QApplication>
#include <QIcon>

#include "resources/about_texts.h"
#include "test_tool/app/corvane_200_app.h"
#include "test_tool/app/main_frame.h"
#include "test_tool/app/message_boxes.h"
#include "test_tool/app/termination_signals.h"

int main(int argc, char* argv[])
{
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
    return theApp.Run();
}
