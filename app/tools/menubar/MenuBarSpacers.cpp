/*
 * Keeps the spacer items in the menu bar in step with three saved settings: how many, how wide and
 * in which style. The setters follow one path: keep the value, save it, let sync add, drop and
 * restyle items, then emit changed. The constructor only reads the settings, so sync must be
 * called once for saved spacers to appear at the start.
 */
#include "app/tools/menubar/MenuBarSpacers.h"

#include "app/core/Localization.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/StatusItems.h"

#include <QCoreApplication>
#include <QPainter>

#include <cmath>

namespace kov {

namespace {

const QString kCount = QStringLiteral("spacers.count");
const QString kWidth = QStringLiteral("spacers.width");
const QString kStyle = QStringLiteral("spacers.style");

} // namespace

MenuBarSpacers::MenuBarSpacers(StatusItems& bar, Defaults& defaults, QObject* parent)
    : QObject(parent)
    , m_bar(bar)
    , m_defaults(defaults)
{
    // A negative count (never written by the settings) reads as none.
    const double c = m_defaults.number(kCount).value_or(0);
    // The cap comes before the rounding, so a huge stored number still fits an int: 1e12 gives 20,
    // 3.6 gives 4 and -5 gives 0. Infinity and NaN count as 0.
    m_count = std::isfinite(c) ? std::max(0, int(std::lround(std::min<double>(c, maxCount)))) : 0;
    m_width = m_defaults.number(kWidth).value_or(12.0);
    // A missing or unknown name falls back to the line.
    m_style = fromRawValue(m_defaults.string(kStyle).value_or(QString())).value_or(Style::line);
}

MenuBarSpacers::~MenuBarSpacers() = default;

MenuBarSpacers& MenuBarSpacers::shared()
{
    static MenuBarSpacers* spacers = [] {
        Platform& p = Platform::current();
        return new MenuBarSpacers(*p.statusItems, *p.defaults, qApp);
    }();
    return *spacers;
}

QString MenuBarSpacers::rawValue(Style style)
{
    // These names are what is saved, so renaming one would turn a stored choice back into the
    // default style.
    switch (style) {
    case Style::line:
        return QStringLiteral("line");
    case Style::dot:
        return QStringLiteral("dot");
    case Style::empty:
        return QStringLiteral("empty");
    }
    return {};
}

std::optional<MenuBarSpacers::Style> MenuBarSpacers::fromRawValue(const QString& text)
{
    // Searching through rawValue keeps both directions on one set of names. A new style has to be
    // added to this list as well.
    for (Style s : {Style::line, Style::dot, Style::empty}) {
        if (rawValue(s) == text)
            return s;
    }
    return std::nullopt;
}

void MenuBarSpacers::setCount(int count)
{
    m_count = std::max(0, count);
    m_defaults.setNumber(kCount, m_count);
    sync();
    emit changed();
}

void MenuBarSpacers::setWidth(double width)
{
    m_width = width;
    m_defaults.setNumber(kWidth, width);
    sync();
    emit changed();
}

void MenuBarSpacers::setStyle(Style style)
{
    m_style = style;
    m_defaults.setString(kStyle, rawValue(style));
    sync();
    emit changed();
}

QImage MenuBarSpacers::image(Style style)
{
    if (style == Style::empty)
        return {};
    // A thin bar six points wide and sixteen high, drawn at twice the size; only the shape
    // counts (the bar colours it).
    constexpr qreal dpr = 2;
    QImage img(QSize(6, 16) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QRectF r(0, 0, 6, 16);
    // The centre is (3, 8): the line covers x 2.25 to 3.75 and y 1 to 15, the dot x 1 to 5 and y 6
    // to 10.
    if (style == Style::line)
        p.drawRoundedRect(QRectF(r.center().x() - 0.75, 1, 1.5, r.height() - 2), 0.75, 0.75);
    else
        p.drawEllipse(QRectF(r.center().x() - 2, r.center().y() - 2, 4, 4));
    return img;
}

void MenuBarSpacers::sync()
{
    // The newest go first, so the others keep their names and with them their places.
    while (int(m_items.size()) > m_count)
        m_items.pop_back();
    while (int(m_items.size()) < m_count) {
        // The number is the count of items so far. Going from 3 spacers to 2 drops kova.spacer.2,
        // and going back to 3 makes that same name again.
        auto item = m_bar.add(QStringLiteral("kova.spacer.") + QString::number(m_items.size()), m_width);
        m_items.push_back(std::move(item));
    }
    const QImage shared = image(m_style);
    for (const auto& item : m_items) {
        // Items that were there before are set too, since a new width or style has to reach them.
        item->setLength(m_width);
        StatusItemLook look;
        // A tray keeps its own order: there is no drag to tell of.
        look.toolTip = inTray() ? L10n::text(QStringLiteral("Spacer"))
                                : L10n::text(QStringLiteral("Spacer (hold Super and drag to move)"));
        look.image = shared;
        look.templateImage = true;
        look.imagePosition = StatusItemLook::ImagePosition::Only;
        item->setLook(look);
    }
}

bool MenuBarSpacers::inTray() const { return m_bar.isTray(); }

QList<StatusItem*> MenuBarSpacers::items() const
{
    QList<StatusItem*> out;
    for (const auto& i : m_items)
        out << i.get();
    return out;
}

} // namespace kov
