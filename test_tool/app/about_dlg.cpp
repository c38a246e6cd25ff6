#include "test_tool/app/about_dlg.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "resources/about_texts.h"

namespace {

// The box was designed 178 x 106 dialog units: a quarter of the average character width across,
// an eighth of the character height down.
QSize dialogUnitsToPixels(const QWidget& dialog, int width, int height)
{
    const QFontMetrics metrics(dialog.font());
    return {width * metrics.averageCharWidth() / 4, height * metrics.height() / 8};
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kAboutCaption);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(kTestToolIconPath).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    for (const char* text : {kAboutProductLine, kAboutVersionLine, kAboutPartNumberLine, kAboutRightsLine})
        lines->addWidget(new QLabel(text, this));
    lines->addStretch();

    auto* content = new QHBoxLayout;
    content->addWidget(icon);
    content->addSpacing(8);
    content->addLayout(lines, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(content, 1);
    layout->addWidget(buttons);

    // At least the designed size; longer texts in a larger font may widen it.
    setMinimumSize(dialogUnitsToPixels(*this, 178, 106));
}
