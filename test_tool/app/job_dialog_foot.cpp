/*
 * Builds a dialog foot from top to bottom: the status label, the read-only result line, then a
 * button row pushed right by a stretch. Each widget is parented to `dialog`, which deletes it. The
 * returned struct only gives access.
 */
#include "test_tool/app/job_dialog_foot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

JobDialogFoot addJobDialogFoot(QWidget& dialog, QVBoxLayout& layout, const QString& startText)
{
    JobDialogFoot foot{};
    foot.status = new QLabel(&dialog);
    foot.status->setWordWrap(true);
    foot.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout.addWidget(foot.status);
    foot.result = new QLineEdit(&dialog);
    foot.result->setReadOnly(true);
    layout.addWidget(foot.result);

    // Created without a parent; layout.addLayout below adopts it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    foot.start = new QPushButton(startText, &dialog);
    foot.close = new QPushButton("Close", &dialog);
    buttons->addWidget(foot.start);
    buttons->addWidget(foot.close);
    layout.addLayout(buttons);
    return foot;
}
