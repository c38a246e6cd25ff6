#pragma once
// The foot of a dialog that runs a job on the bus (a SID change, a commissioning): what the job is
// doing (wrapped, selectable), its one-line result to copy, and the button that starts it beside
// Close, at the right.

class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

struct JobDialogFoot {
    QLabel* status;
    QLineEdit* result;
    QPushButton* start;
    QPushButton* close;
};

// Adds the foot to `layout`, its widgets owned by `dialog`.
JobDialogFoot addJobDialogFoot(QWidget& dialog, QVBoxLayout& layout, const QString& startText);
