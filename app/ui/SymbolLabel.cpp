/*
 * Answers layout from the stored size alone and fetches the pixmap at the first paint, keeping it
 * in m_drawn for later paints.
 */
#include "app/ui/SymbolLabel.h"

#include "app/ui/Symbols.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace kov {

SymbolLabel::SymbolLabel(const QString& name, int size, const QColor& color, QWidget* parent)
    : QLabel(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color)
{
}

QSize SymbolLabel::sizeHint() const
{
    // What a label holding the pixmap asks for: the pixmap, its margins, at least its minimum.
    const QMargins m = contentsMargins();
    // The margin counts on both sides: size 16 with margin 2 and no contents margins gives 20 by
    // 20, unless the minimum size is larger.
    const int extra = 2 * margin();
    return QSize(m_size + extra + m.left() + m.right(), m_size + extra + m.top() + m.bottom()).expandedTo(minimumSize());
}

QSize SymbolLabel::minimumSizeHint() const { return sizeHint(); }

void SymbolLabel::paintEvent(QPaintEvent* e)
{
    QLabel::paintEvent(e);
    if (m_drawn.isNull())
        m_drawn = Symbols::pixmap(m_name, m_size, m_color);
    // As a label draws its pixmap.
    QPainter painter(this);
    // The disabled look is made from a copy, so m_drawn keeps its colour for when the label is
    // enabled again.
    QPixmap shown = m_drawn;
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        shown = style()->generatedIconPixmap(QIcon::Disabled, shown, &option);
    }
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemPixmap(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), shown);
}

} // namespace kov
