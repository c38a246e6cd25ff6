#pragma once
// The About box (dialog 100): icon, product name, version, part number, rights, and OK. Modal; it has
// no handlers of its own.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
