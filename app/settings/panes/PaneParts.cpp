/*
 * Builds the small pieces the settings panes share: scaled fonts, hints, icon and text rows, busy
 * rows and a tinted frame. The functions return widgets without a parent, which the caller must
 * place in a layout or otherwise own. Icons and the frame take their colours from where they
 * stand, so they follow a change of palette.
 */
#include "app/settings/panes/PaneParts.h"

#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kov::PaneParts {

namespace {

constexpr int symbolSize = 16;

// Follows palette changes, so a symbol stays readable when the desktop turns dark.
class SymbolLabel : public QLabel {
public:
    SymbolLabel(QString symbol, std::optional<QColor> hue) : m_symbol(std::move(symbol)), m_hue(hue) { paint(); }

protected:
    // The constructor paints before the label has a parent, when the background it will stand on
    // is not known. The parent change brings the repaint against the real one.
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            paint();
    }

private:
    void paint()
    {
        const QColor background = Glass::backgroundBehind(this);
        // A given hue is adjusted to the background behind the label, and without one the symbol
        // takes the palette's text colour.
        const QColor colour = m_hue ? Glass::readable(*m_hue, background, 3.0) : palette().color(QPalette::WindowText);
        setPixmap(Symbols::pixmap(m_symbol, symbolSize, colour, devicePixelRatioF()));
    }
    QString m_symbol;
    std::optional<QColor> m_hue;
};

// The layout makes `content` a child of this widget, so hiding `content->parentWidget()` hides the
// frame with it.
class Tinted : public QWidget {
public:
    Tinted(QWidget* content, qreal radius) : m_radius(radius)
    {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(8, 8, 8, 8);
        l->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Worked out at each painting, so a new palette needs no handling of its own here.
        QColor fill = Glass::secondaryText(this);
        fill.setAlphaF(0.08);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, fill);
    }

private:
    qreal m_radius;
};

} // namespace

// A 10 point font becomes 8.5 points.
QFont captionFont(QFont base)
{
    base.setPointSizeF(base.pointSizeF() * 0.85);
    return base;
}

// A 10 point font becomes 9.5 points, between a caption and normal text.
QFont calloutFont(QFont base)
{
    base.setPointSizeF(base.pointSizeF() * 0.95);
    return base;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    Glass::setTextColor(label, Glass::secondaryText(label));
    return label;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, std::optional<QColor> hue)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new SymbolLabel(symbol, hue);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setAlignment(Qt::AlignTop);
    h->addWidget(icon);
    auto* label = new QLabel(text);
    // Callers reach the label through `findChild` with this name to set its text or format later,
    // so it must not change here alone.
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(true);
    label->setFont(calloutFont(label->font()));
    if (hue)
        Glass::setTextColor(label, *hue);
    h->addWidget(label, 1);
    return row;
}

QWidget* busyRow(const QString& text)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* busy = new QProgressBar;
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 8);
    h->addWidget(busy, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text);
    label->setFont(calloutFont(label->font()));
    h->addWidget(label, 1, Qt::AlignVCenter);
    return row;
}

QWidget* tintedBackground(QWidget* content, qreal cornerRadius) { return new Tinted(content, cornerRadius); }

} // namespace kov::PaneParts
