/*
 * Draws one line of text cut to the widget's width. setText flattens the text into m_text and
 * derives the length-capped m_measured from it; the size hints, shownText and the painting all
 * work from m_measured. Text and width both decide what is cut, so a change of either works the
 * tool tip out again.
 */
#include "app/ui/ElidedLabel.h"

#include <QPainter>

namespace kov {

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return text;
}

// Text of 1000 characters or fewer comes back as it is; longer text becomes its first 1000 plus an
// ellipsis, so up to 1001.
QString measuredPart(const QString& line)
{
    if (line.size() <= ElidedLabel::longestMeasured)
        return line;
    qsizetype n = ElidedLabel::longestMeasured;
    // Never half a character.
    if (line.at(n - 1).isHighSurrogate())
        --n;
    return line.left(n) + QChar(0x2026);
}

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent)
    : QFrame(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    const QString line = oneLine(text);
    // Compared after flattening, so setting the same text again costs no relayout or repaint.
    if (line == m_text)
        return;
    m_text = line;
    m_measured = measuredPart(line);
    updateGeometry();
    updateToolTip();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_measured, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return QSize(fm.horizontalAdvance(m_measured) + m.left() + m.right(), fm.height() + m.top() + m.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    // Room for a letter and the ellipsis, however long the text.
    const int least = std::min(fm.horizontalAdvance(m_measured), fm.horizontalAdvance(QStringLiteral("M…")));
    return QSize(least + m.left() + m.right(), fm.height() + m.top() + m.bottom());
}

void ElidedLabel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), int(m_alignment) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    // Before the label has been given a width there is nothing to cut; its first resize says.
    if (!testAttribute(Qt::WA_Resized))
        return;
    // Compared with the full m_text: text of 1500 characters counts as cut even on a label wide
    // enough for all of m_measured.
    setToolTip(shownText() == m_text ? QString() : m_measured);
}

} // namespace kov
