#include "test_tool/app/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/message_box.h"

namespace {

// A box without a caption of its own carries the program's name.
constexpr const char* kProgramName = "Kelvanore CAN Radar Test Tool";

void showBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning,
                    caption.isEmpty() ? QString(kProgramName) : caption, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace

void installQtMessageBoxes()
{
    platform::setMessageBoxHandler([](const std::string& caption, const std::string& text) {
        const QString qCaption = QString::fromStdString(caption);
        const QString qText = QString::fromStdString(text);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        if (QThread::currentThread() == app->thread()) {
            showBox(qCaption, qText);
            return;
        }
        // A worker thread must never wait for the user-interface thread without a limit (that
        // thread may be stopping the worker), so its box is shown without waiting for the OK.
        QMetaObject::invokeMethod(app, [qCaption, qText] { showBox(qCaption, qText); }, Qt::QueuedConnection);
    });
}
