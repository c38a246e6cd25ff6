#pragma once
// How a report list paints its cells: plain text, left-aligned and centred vertically, clipped to
// the cell, on the selection's colours when the row is selected. Laid-out texts are kept
// (QStaticText), so a live table that repaints many times a second lays each distinct text out once
// instead of at every paint; the style's general item drawing (layout, eliding, focus frames) is
// not needed for a read-only list of short texts.

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class ReportCellDelegate : public QStyledItemDelegate {
public:
    static constexpr int kMaxKeptTexts = 4096; // then the kept texts start afresh

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QStaticText& laidOut(const QString& text, const QFont& font) const;

    mutable QHash<QString, QStaticText> m_texts;
    mutable QFont m_textsFont;
};
