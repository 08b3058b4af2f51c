/*
 * Paints translucent cards, badges and settings sections, marks buttons for a shared style, and
 * picks text colours that stay legible on them. backgroundBehind flattens the fills of the
 * enclosing GlassFrames into one opaque colour, and readable shifts a text colour until it
 * contrasts enough with that. setTextColor does this once, from the parents and palette of the
 * moment, so a label belongs in its place first and needs another call after a theme change.
 * Without a compositor, rounded windows get a mask and watched popups an opaque background.
 */
#include "app/ui/Glass.h"

#include "app/ui/GlassButtonStyle.h"
#include "app/ui/Symbols.h"
#include "platform/Platform.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kov {

namespace {

bool isDark(const QWidget* w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white: the sRGB channels are
// made linear before they are weighted. Alpha is ignored, so a see-through colour has to go
// through over first.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

namespace Glass {
QColor accent() { return QColor(0x0A, 0x84, 0xFF); }
QColor orange() { return QColor(0xFF, 0x9F, 0x0A); }
QColor green() { return QColor(0x30, 0xD1, 0x58); }

// The order of the two colours does not matter. Equal colours give 1; black and white give 1.05 /
// 0.05 = 21, the highest possible.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Source-over blending onto a background taken as opaque, whatever its alpha; the result is
// opaque. Black at alpha 0.25 over white gives 0.75 in each channel.
QColor over(const QColor& colour, const QColor& background)
{
    const QColor c = colour.toRgb();
    const QColor b = background.toRgb();
    const double a = c.alphaF();
    return QColor::fromRgbF(float(c.redF() * a + b.redF() * (1 - a)), float(c.greenF() * a + b.greenF() * (1 - a)),
                            float(c.blueF() * a + b.blueF() * (1 - a)));
}

QColor readable(const QColor& colour, const QColor& background, double minimum)
{
    const QColor bg = background.toRgb();
    QColor c = over(colour, bg);
    if (contrast(c, bg) >= minimum)
        return c;
    // Towards black on a light background, towards white on a dark one, keeping the hue.
    const bool darken = luminance(bg) > 0.18;
    // At a luminance of 0.18 black contrasts 0.23 / 0.05 = 4.6 and white 1.05 / 0.23 = 4.57, so
    // this is about where the better end switches.
    const QColor target = darken ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(float(c.redF() + (target.redF() - c.redF()) * t),
                                              float(c.greenF() + (target.greenF() - c.greenF()) * t),
                                              float(c.blueF() + (target.blueF() - c.blueF()) * t));
        if (contrast(mixed, bg) >= minimum)
            return mixed;
    }
    // Step 20 is already the target itself, so this is reached only when even black or white
    // misses the minimum.
    return target;
}

// A widget that is itself a GlassFrame counts its own fill. Of the other parents only the topmost
// one's window colour enters; backgrounds painted in between are not looked at.
QColor backgroundBehind(const QWidget* widget)
{
    if (!widget)
        return QColor(Qt::white);
    QList<const GlassFrame*> frames;
    const QWidget* top = widget;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Prepended, so the outermost frame comes first and the fills are blended in the order
        // they are painted.
        if (const auto* frame = qobject_cast<const GlassFrame*>(w))
            frames.prepend(frame);
        top = w;
    }
    QColor bg = top->palette().color(QPalette::Window);
    for (const GlassFrame* frame : frames)
        bg = over(frame->fillColor(), bg);
    return bg;
}

QColor secondaryText(const QWidget* widget)
{
    return readable(widget->palette().color(QPalette::PlaceholderText), backgroundBehind(widget));
}

void setTextColor(QWidget* label, const QColor& hue)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, readable(hue, backgroundBehind(label)));
    label->setPalette(p);
}

bool translucencyAvailable() { return compositingActive(); }

// The mask fits the window's present size, so without a compositor each resize needs another call.
void roundWindow(QWidget* window, qreal cornerRadius)
{
    const bool translucent = translucencyAvailable();
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    window->setAttribute(Qt::WA_NoSystemBackground, translucent);
    if (translucent) {
        window->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(window->size())), cornerRadius, cornerRadius);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

namespace {

// Runs after the style has polished the popup and before its window is made. Installed on
// the application, it looks at every popup window; on one popup, at that one.
class OpaquePopup final : public QObject {
public:
    explicit OpaquePopup(QObject* parent, bool everyPopup = false) : QObject(parent), m_everyPopup(everyPopup) {}
    // Returns false on every path, so the watched object still gets its events. The type is tested
    // first because a filter on the application sees far more than popups.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if ((type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::Show) && watched->isWidgetType()
            && !translucencyAvailable()) {
            auto* w = static_cast<QWidget*>(watched);
            if (m_everyPopup && !(w->isWindow() && (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)))
                return false;
            if (w->testAttribute(Qt::WA_TranslucentBackground)) {
                // Turning translucency on also turned the background fill off: both back,
                // so whatever the style leaves see-through shows the palette, not black.
                w->setAttribute(Qt::WA_TranslucentBackground, false);
                w->setAttribute(Qt::WA_NoSystemBackground, false);
            }
        }
        return false;
    }

private:
    bool m_everyPopup;
};

} // namespace

// The property marks a popup that is already watched, so repeated calls add no second filter. The
// popup owns its filter, which is deleted with it.
void keepOpaqueWithoutCompositor(QWidget* popup)
{
    if (!popup || popup->property("kovOpaquePopup").toBool())
        return;
    popup->setProperty("kovOpaquePopup", true);
    popup->installEventFilter(new OpaquePopup(popup));
}

void keepPopupsOpaqueWithoutCompositor()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->property("kovOpaquePopups").toBool())
        return;
    app->setProperty("kovOpaquePopups", true);
    app->installEventFilter(new OpaquePopup(app, true));
}
} // namespace Glass

// The layout makes the content a child of the frame, which then deletes it; null content leaves an
// empty frame.
GlassFrame::GlassFrame(QWidget* content, qreal cornerRadius, int padding, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_radius(cornerRadius)
    , m_tint(tint)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
}

// Both paintEvent and backgroundBehind read this, so text contrast is worked out against the fill
// that is drawn.
QColor GlassFrame::fillColor() const
{
    if (m_tint)
        return withAlpha(*m_tint, 0.15);
    // The material: a little lighter (or darker) than the panel, slightly see-through.
    return isDark(this) ? QColor(255, 255, 255, 22) : QColor(255, 255, 255, 170);
}

void GlassFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel in on each side puts the 1-pixel outline on whole pixels inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(path, fillColor());
    if (!m_tint) {
        p.setPen(QPen(isDark(this) ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 22), 1));
        p.drawPath(path);
    }
}

GlassFrame* glassCard(QWidget* content, qreal cornerRadius, int padding)
{
    return new GlassFrame(content, cornerRadius, padding);
}

GlassFrame* glassTint(QWidget* content, const QColor& color, qreal cornerRadius, int padding)
{
    return new GlassFrame(content, cornerRadius, padding, color);
}

namespace {

// The property has to be set before setStyle, which makes the new look take effect. The style
// instance is shared; setStyle does not take ownership of it.
void setGlassLook(QAbstractButton* button, const char* look)
{
    button->setProperty("glassLook", QByteArray(look));
    // The style re-polishes the button and drops its cached size for the new look.
    button->setStyle(GlassButtonStyle::instance());
    button->update();
}

} // namespace

// glassBold records that the weight was set here, so a repeated call leaves the font alone and a
// button that was never prominent keeps its own.
void glassButton(QAbstractButton* button, bool prominent)
{
    button->setProperty("glassProminent", prominent);
    // The prominent label is semi-bold; made plain again, it takes its weight from its parent.
    const bool madeBold = button->property("glassBold").toBool();
    if (prominent && !madeBold) {
        QFont f = button->font();
        f.setWeight(QFont::DemiBold);
        button->setFont(f);
        button->setProperty("glassBold", true);
    } else if (!prominent && madeBold) {
        QFont f = button->font();
        // With the weight bit cleared, setFont takes the weight from the inherited font and keeps
        // the button's other font settings.
        f.setResolveMask(f.resolveMask() & ~QFont::WeightResolved);
        button->setFont(f);
        button->setProperty("glassBold", QVariant());
    }
    setGlassLook(button, prominent ? "prominent" : "plain");
}

// Any button that is not the first gets the closing look, so this suits a pair. glassProminent
// stays as it was.
void glassSegment(QAbstractButton* button, bool first)
{
    setGlassLook(button, first ? "segmentFirst" : "segmentLast");
}

void hideMenuIndicator(QToolButton* button)
{
    button->setProperty("glassNoMenuIndicator", true);
    button->setStyle(GlassButtonStyle::instance());
}

QWidget* glassGroup(QWidget* content, int spacing)
{
    if (content && content->layout())
        content->layout()->setSpacing(spacing);
    return content;
}

Badge::Badge(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
{
    QFont f = font();
    f.setPointSizeF(9 * 0.75 * 96 / 72); // 9 points of the original scale at 96 dpi
    f.setBold(true);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The 0.22 has to match the tint in paintEvent, or the contrast is worked out for another
// background.
QColor Badge::textColor() const
{
    // The colour at full strength, as dark (or light) as it must be to read on its tint.
    return Glass::readable(m_color, Glass::over(withAlpha(m_color, 0.22), Glass::backgroundBehind(this)));
}

// Leaves 6 pixels on the left and right and 2 above and below the text; the fixed size policy
// makes this the badge's size in a layout.
QSize Badge::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_text) + 12, fm.height() + 4);
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(m_color, 0.22));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

namespace {

// The body has no parent yet: the GlassFrame's layout adopts it later. The icon is therefore
// coloured from the default palette, once, as the section is built.
QWidget* sectionBody(const QString& title, const std::optional<QString>& icon, QWidget* trailing, QWidget* content)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    if (icon) {
        auto* symbol = new QLabel;
        symbol->setObjectName(QStringLiteral("sectionIcon"));
        symbol->setPixmap(Symbols::pixmap(*icon, 16, body->palette().color(QPalette::PlaceholderText)));
        header->addWidget(symbol);
    }
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setTextFormat(Qt::PlainText);
    // A long title (a monitor's own name, a long translation) wraps rather than widening the
    // pane past its window.
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    // The title takes the row's room (a wrapping label would otherwise give it up to a stretch).
    header->addWidget(label, 1);
    if (trailing)
        header->addWidget(trailing);
    column->addLayout(header);
    if (content)
        column->addWidget(content);
    return body;
}

} // namespace

SettingsSection::SettingsSection(const QString& title, const std::optional<QString>& icon, QWidget* trailing,
                                 QWidget* content, QWidget* parent)
    : GlassFrame(sectionBody(title, icon, trailing, content), 18, 14, std::nullopt, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

} // namespace kov
