#include "app/ui/Glass.h"

#include "app/ui/Symbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kov {

namespace Glass {
QColor accent() { return QColor(0x0A, 0x84, 0xFF); }
QColor orange() { return QColor(0xFF, 0x9F, 0x0A); }
QColor green() { return QColor(0x30, 0xD1, 0x58); }
} // namespace Glass

namespace {

bool isDark(const QWidget* w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

} // namespace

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

void glassButton(QAbstractButton* button, bool prominent)
{
    button->setProperty("glassProminent", prominent);
    const QColor a = Glass::accent();
    if (prominent) {
        button->setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: white; border: 1px solid %2;"
                                             " border-radius: 6px; padding: 3px 10px; font-weight: 600; }"
                                             "QAbstractButton:hover { background: %2; }"
                                             "QAbstractButton:disabled { background: %3; }")
                                  .arg(a.name(), a.darker(115).name(), withAlpha(a, 0.4).name(QColor::HexArgb)));
    } else {
        button->setStyleSheet(QStringLiteral("QAbstractButton { background: rgba(128,128,128,38); border: 1px solid "
                                             "rgba(128,128,128,70); border-radius: 6px; padding: 3px 8px; }"
                                             "QAbstractButton:hover { background: rgba(128,128,128,64); }"
                                             "QAbstractButton:pressed { background: rgba(128,128,128,90); }"));
    }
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
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

namespace {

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
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    header->addWidget(label);
    header->addStretch(1);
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
