/*
 * Paints report cells by hand: the selection highlight over the whole cell, then the display text
 * on one line, vertically centred and clipped only when it is wider than the cell. paint takes
 * each text's layout from laidOut, which prepares it once per font and keeps it in m_texts. The
 * returned reference stays usable only until laidOut runs again.
 */
#include "test_tool/views/report_cell_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

void ReportCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    // A disabled item uses the Disabled group even while its window is active; otherwise the
    // window's activity picks Active or Inactive.
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) == 0 ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                                                     : QPalette::Inactive;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    const QString text = index.data(Qt::DisplayRole).toString();
    // An empty cell still shows the highlight when selected, but nothing else is painted.
    if (text.isEmpty())
        return;

    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The text keeps one pixel more than the style's focus-frame margin from each side of the
    // cell.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    const QStaticText& staticText = laidOut(text, option.font);
    const QFontMetrics metrics(option.font);
    const QPointF topLeft(area.left(), area.top() + (area.height() - metrics.height()) / 2);

    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // Clipping is set only when the laid-out text is wider than the area, so short texts are drawn
    // unclipped.
    if (staticText.size().width() > area.width())
        painter->setClipRect(area);
    painter->drawStaticText(topLeft, staticText);
    painter->restore();
}

const QStaticText& ReportCellDelegate::laidOut(const QString& text, const QFont& font) const
{
    // A font change makes every kept layout useless, so the cache restarts. Clearing at
    // kMaxKeptTexts before the insert keeps it at most 4096 entries.
    if (font != m_textsFont || m_texts.size() >= kMaxKeptTexts) {
        m_texts.clear();
        m_textsFont = font;
    }
    auto found = m_texts.find(text);
    if (found == m_texts.end()) {
        QStaticText staticText(text);
        staticText.setTextFormat(Qt::PlainText);
        staticText.setPerformanceHint(QStaticText::AggressiveCaching);
        // Preparing with the identity transform and the paint font does the layout here, once,
        // instead of at drawStaticText.
        staticText.prepare(QTransform(), font);
        found = m_texts.insert(text, staticText);
    }
    return found.value();
}
