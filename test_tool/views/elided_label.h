#pragma once
// A one-line label that never asks for more width than it gets: a text longer than the label is cut
// with "…" at its end, and the whole text is the tooltip. Its width hint is small, so a long text never
// pushes its neighbours out of a narrow window.

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
};
