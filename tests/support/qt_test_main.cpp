// GoogleTest main for the tests of windows: one QApplication on the offscreen platform for the run.
// As in the Test Tool, only the main frame's close ends a run, not the last window closed.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
