/*
 * Lets a check box wrap its text, with layout and painting both measuring from textLeft so that
 * the height reserved fits the lines drawn. The style still places and draws the indicator, while
 * the text and focus frame are positioned here.
 */
#include "app/ui/WrappingCheckBox.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace kov {

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
    // It may be narrower than its one-line text, and grows taller instead.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::textLeft() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this).left();
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // Room for a few words a line; the height follows the width it is given.
    const int width = textLeft() + fontMetrics().averageCharWidth() * 16;
    return QSize(width, heightForWidth(width));
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const int textWidth = std::max(1, width - textLeft());
    // The huge height leaves only the width to limit the text.
    const QRect need = fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, text());
    // Short text still gets the height of an ordinary one-line check box.
    return std::max(QCheckBox::sizeHint().height(), need.height() + 2);
}

void WrappingCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The box stands by the first line.
    QStyleOptionButton box = opt;
    const QRect oneLine(0, 0, width(), QCheckBox::sizeHint().height());
    box.rect = oneLine;
    // The style places the indicator within the rectangle it is given, so the full height would
    // centre it beside all the lines.
    box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, this);
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    const QRect textRect(textLeft(), 0, std::max(1, width() - textLeft()), height());
    // Centres the first line beside the box: a 20 pixel row and a 16 pixel font start the text 2
    // pixels down.
    const int lineTop = (oneLine.height() - fontMetrics().height()) / 2;
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect.adjusted(0, std::max(0, lineTop), 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Measured from the unshifted textRect, so lineTop moves the frame down to the text, with
        // one pixel to spare above and below.
        focus.rect = fontMetrics().boundingRect(textRect, Qt::TextWordWrap, text()).adjusted(-2, lineTop - 1, 2, lineTop + 1);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace kov
