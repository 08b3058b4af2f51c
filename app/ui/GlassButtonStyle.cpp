#include "app/ui/GlassButtonStyle.h"

#include "app/ui/Glass.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <optional>

namespace kov {

namespace {

constexpr int radius = 6;
constexpr int verticalPadding = 3;

enum class Kind { None, Plain, Prominent, SegmentFirst, SegmentLast };

Kind kindOf(const QWidget* widget)
{
    // A button given a style sheet of its own (a look in another colour) is drawn by it.
    if (!widget || !widget->styleSheet().isEmpty())
        return Kind::None;
    const QByteArray look = widget->property("glassLook").toByteArray();
    if (look.isEmpty())
        return Kind::None;
    if (look == "prominent")
        return Kind::Prominent;
    if (look == "segmentFirst")
        return Kind::SegmentFirst;
    if (look == "segmentLast")
        return Kind::SegmentLast;
    return Kind::Plain;
}

QColor grey(int alpha) { return QColor(128, 128, 128, alpha); }

// What one button looks like in one state: the rules the look had as a style sheet, in the
// same order, later ones winning.
struct Look {
    QColor fill;
    QColor border;
    std::optional<QColor> text;
    int horizontalPadding = 8;
    bool leftRounded = true;
    bool rightRounded = true;
    bool rightBorder = true;
};

Look lookOf(Kind kind, const QStyleOption& option)
{
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool hover = option.state & QStyle::State_MouseOver;
    const bool pressed = option.state & QStyle::State_Sunken;
    const bool checked = option.state & QStyle::State_On;
    Look look;
    switch (kind) {
    case Kind::Prominent: {
        // White text on the accent: the accent deep enough for the text to read.
        static const QColor fill = Glass::readable(Glass::accent(), Qt::white);
        static const QColor border = fill.darker(115);
        look.fill = fill;
        look.border = border;
        look.text = QColor(Qt::white);
        look.horizontalPadding = 10;
        if (hover)
            look.fill = border;
        if (!enabled) {
            QColor faint = Glass::accent();
            faint.setAlphaF(0.4);
            look.fill = faint;
        }
        break;
    }
    case Kind::SegmentFirst:
    case Kind::SegmentLast: {
        const bool first = kind == Kind::SegmentFirst;
        look.fill = grey(38);
        look.border = grey(70);
        look.horizontalPadding = 10;
        look.leftRounded = first;
        look.rightRounded = !first;
        look.rightBorder = !first;
        if (hover && !checked)
            look.fill = grey(64);
        if (checked) {
            look.fill = Glass::accent();
            look.border = Glass::accent().darker(115);
            look.text = QColor(Qt::white);
        }
        break;
    }
    default:
        look.fill = grey(38);
        look.border = grey(70);
        if (hover)
            look.fill = grey(64);
        if (pressed)
            look.fill = grey(90);
        if (!enabled)
            look.text = option.palette.color(QPalette::Mid);
        break;
    }
    return look;
}

QMargins edges(const Look& look)
{
    const int v = 1 + verticalPadding;
    return QMargins(1 + look.horizontalPadding, v, (look.rightBorder ? 1 : 0) + look.horizontalPadding, v);
}

QPainterPath outline(const QRectF& r, const Look& look)
{
    const qreal d = 2 * radius;
    QPainterPath path;
    if (look.leftRounded) {
        path.moveTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    } else {
        path.moveTo(r.topLeft());
    }
    if (look.rightRounded) {
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    } else {
        path.lineTo(r.topRight());
        path.lineTo(r.bottomRight());
    }
    if (look.leftRounded) {
        path.lineTo(r.left() + radius, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
    } else {
        path.lineTo(r.bottomLeft());
    }
    path.closeSubpath();
    return path;
}

// The background inside the rounded outline, border included, then the 1 px border over it:
// the straight runs as whole pixels, the rounded corners as smoothed arcs.
void drawPanel(QPainter* p, const QRect& rect, const Look& look)
{
    p->save();
    p->setClipPath(outline(QRectF(rect), look), Qt::IntersectClip);
    p->fillRect(rect, look.fill);
    p->restore();

    p->save();
    p->setPen(Qt::NoPen);
    p->setBrush(look.border);
    const int l = rect.left();
    const int t = rect.top();
    const int w = rect.width();
    const int h = rect.height();
    const int lr = look.leftRounded ? radius : 0;
    const int rr = look.rightRounded ? radius : 0;
    const int rb = look.rightBorder ? 1 : 0;
    // top and bottom run between the corners; the sides fill what the corners leave
    p->drawRect(QRect(l + lr, t, w - lr - rr, 1));
    p->drawRect(QRect(l + lr, t + h - 1, w - lr - rr, 1));
    p->drawRect(QRect(l, t + (lr ? lr : 1), 1, h - 2 * (lr ? lr : 1)));
    if (rb)
        p->drawRect(QRect(l + w - 1, t + (rr ? rr : 1), 1, h - 2 * (rr ? rr : 1)));
    if (lr || rr) {
        p->setRenderHint(QPainter::Antialiasing);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(look.border, 1, Qt::SolidLine, Qt::FlatCap));
        // The pen's middle runs half a pixel inside the box.
        const qreal d = 2 * radius - 1;
        const qreal o = 0.5;
        const QRectF box(rect);
        if (lr) {
            p->drawArc(QRectF(box.left() + o, box.top() + o, d, d), 90 * 16, 90 * 16);
            p->drawArc(QRectF(box.left() + o, box.bottom() - o - d, d, d), 180 * 16, 90 * 16);
        }
        if (rr) {
            p->drawArc(QRectF(box.right() - o - d, box.top() + o, d, d), 0, 90 * 16);
            p->drawArc(QRectF(box.right() - o - d, box.bottom() - o - d, d, d), 270 * 16, 90 * 16);
        }
    }
    p->restore();
}

// Draws the look's panel under a push or tool button and gives the option its label is drawn
// with: inside the border and padding, in the look's text colour.
template<typename Option>
Option drawPanelForLabel(QPainter* painter, const Option& option, Kind kind)
{
    const Look look = lookOf(kind, option);
    drawPanel(painter, option.rect, look);
    Option label(option);
    label.rect = option.rect.marginsRemoved(edges(look));
    if (look.text)
        label.palette.setColor(QPalette::ButtonText, *look.text);
    return label;
}

} // namespace

GlassButtonStyle::GlassButtonStyle(QStyle* base)
    : QProxyStyle(base)
{
}

GlassButtonStyle* GlassButtonStyle::instance()
{
    static QPointer<GlassButtonStyle> style;
    if (!style) {
        // A style of the application's kind of its own: a proxy takes ownership of its base.
        QStyle* base = QStyleFactory::create(QApplication::style()->name());
        style = new GlassButtonStyle(base);
        style->setParent(qApp);
    }
    return style;
}

void GlassButtonStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // The hover look needs a repaint when the pointer comes and goes.
    if (kindOf(widget) != Kind::None && !widget->testAttribute(Qt::WA_Hover)) {
        widget->setAttribute(Qt::WA_Hover, true);
        widget->setProperty("glassSetHover", true);
    }
}

void GlassButtonStyle::unpolish(QWidget* widget)
{
    if (widget->property("glassSetHover").toBool()) {
        widget->setAttribute(Qt::WA_Hover, false);
        widget->setProperty("glassSetHover", QVariant());
    }
    QProxyStyle::unpolish(widget);
}

int GlassButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (kindOf(widget) != Kind::None && (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical))
        return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize GlassButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                         const QWidget* widget) const
{
    const Kind kind = kindOf(widget);
    if (kind != Kind::None && option && (type == CT_PushButton || type == CT_ToolButton)) {
        // Content, padding and border, and nothing of the native button's minimum width.
        const QMargins m = edges(lookOf(kind, *option));
        // A bordered tool button had three pixels more each way, room the label spreads into.
        return contents.grownBy(m) + (type == CT_ToolButton ? QSize(3, 3) : QSize(0, 0));
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect GlassButtonStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    const Kind kind = kindOf(widget);
    if (kind != Kind::None && option && (element == SE_PushButtonContents || element == SE_PushButtonFocusRect))
        return option->rect.marginsRemoved(edges(lookOf(kind, *option)));
    return QProxyStyle::subElementRect(element, option, widget);
}

void GlassButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    const Kind kind = kindOf(widget);
    if (kind != Kind::None && element == CE_PushButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const QStyleOptionButton label = drawPanelForLabel(painter, *button, kind);
            QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
            if (button->state & State_HasFocus) {
                QStyleOptionFocusRect focus;
                focus.QStyleOption::operator=(*button);
                focus.rect = label.rect;
                QProxyStyle::drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
            }
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void GlassButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const
{
    if (control == CC_ToolButton) {
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            const Kind kind = kindOf(widget);
            if (kind != Kind::None) {
                const QStyleOptionToolButton label = drawPanelForLabel(painter, *tool, kind);
                QProxyStyle::drawControl(CE_ToolButtonLabel, &label, painter, widget);
                return;
            }
            if (widget && widget->property("glassNoMenuIndicator").toBool()) {
                // The button opens its menu all the same; only the small arrow goes.
                QStyleOptionToolButton plain(*tool);
                plain.features &= ~QStyleOptionToolButton::HasMenu;
                QProxyStyle::drawComplexControl(control, &plain, painter, widget);
                return;
            }
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace kov
