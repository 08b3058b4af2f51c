/*
 * Puts an arrow and a separator in the menu bar and hides the items left of them by stretching the
 * separator. setEnabled installs or removes the pair. The collapsed flag changes in setCollapsed
 * alone, which has relayout size the separator, redraws the arrow and may start the timer that
 * collapses the bar again. A change of front program or of screens leads back to relayout, because
 * the stretched length depends on both. The flag must be set before relayout runs, since relayout
 * reads it.
 */
#include "app/tools/menubar/MenuBarHider.h"

#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/StatusItems.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kov {

namespace {

const QString kEnabledKey = QStringLiteral("hider.enabled");
const QString kAutoCollapseKey = QStringLiteral("hider.autoCollapse");

QString arrowText() { return L10n::text(QStringLiteral("Show / hide menu bar icons")); }

} // namespace

MenuBarHider::MenuBarHider(StatusItems& bar, Defaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_bar(bar)
    , m_defaults(defaults)
    , m_clock(clock)
{
    // The settings are only read here; no item enters the bar until setEnabled(true) or install()
    // is called.
    m_enabled = m_defaults.boolean(kEnabledKey).value_or(false);
    m_autoCollapse = m_defaults.number(kAutoCollapseKey).value_or(15.0);
}

MenuBarHider::~MenuBarHider()
{
    for (const auto& c : m_observers)
        disconnect(c);
}

MenuBarHider& MenuBarHider::shared()
{
    static MenuBarHider* hider = [] {
        Platform& p = Platform::current();
        return new MenuBarHider(*p.statusItems, *p.defaults, *p.clock, qApp);
    }();
    return *hider;
}

bool MenuBarHider::canHideOthers() const { return m_bar.canArrangeOthers(); }

void MenuBarHider::setEnabled(bool enabled)
{
    // The choice is saved even where install() then refuses, so enabled() can be true while there
    // is no arrow. HiderSettings::refresh therefore asks canHideOthers() as well.
    m_enabled = enabled;
    m_defaults.setBool(kEnabledKey, enabled);
    if (enabled)
        install();
    else
        remove();
    emit enabledChanged(enabled);
}

void MenuBarHider::setAutoCollapse(double seconds)
{
    m_autoCollapse = seconds;
    m_defaults.setNumber(kAutoCollapseKey, seconds);
    emit autoCollapseChanged(seconds);
}

void MenuBarHider::cancelCollapseWork()
{
    if (m_collapseWork)
        m_collapseWork->cancel();
}

QImage MenuBarHider::chevron(bool pointsRight)
{
    // A 12-point semibold chevron, drawn at twice the size for sharp screens.
    constexpr qreal dpr = 2;
    QImage img(QSize(12, 16) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    // Coordinates are in points on an image of 24 by 32 pixels. The left shape mirrors the right
    // one across the 12-point width: x 4 becomes 8, and 8.5 becomes 3.5.
    if (pointsRight) {
        path.moveTo(4, 3);
        path.lineTo(8.5, 8);
        path.lineTo(4, 13);
    } else {
        path.moveTo(8, 3);
        path.lineTo(3.5, 8);
        path.lineTo(8, 13);
    }
    p.drawPath(path);
    return img;
}

void MenuBarHider::install()
{
    if (m_arrow)
        return;
    if (!canHideOthers()) {
        qCDebug(lcApp) << "menu-bar hider: this desktop's tray lets no program hide other programs' items";
        return;
    }
    m_arrow = m_bar.add(QStringLiteral("kova.hider.arrow"), StatusItems::variableLength);
    StatusItemLook look;
    look.toolTip = arrowText();
    look.imagePosition = StatusItemLook::ImagePosition::Only;
    m_arrow->setLook(look);
    connect(m_arrow.get(), &StatusItem::activated, this, [this] { toggle(); });
    m_separator = m_bar.add(QStringLiteral("kova.hider.separator"), separatorLength);

    m_observers.push_back(connect(&m_bar, &StatusItems::frontmostApplicationChanged, this, [this] { relayout(); }));
    m_observers.push_back(connect(&m_bar, &StatusItems::screensChanged, this, [this] { relayout(); }));

    // Handles whose collapse has already run are dropped here, so the list does not grow with each
    // install.
    std::erase_if(m_installCollapses, [](const TimerHandle& t) { return !t->isActive(); });
    m_installCollapses.push_back(m_clock.singleShot(installCollapseDelayMs, [this] { setCollapsed(true, true); }));
    emit itemsChanged();
    setCollapsed(false, false);
}

void MenuBarHider::remove()
{
    cancelCollapseWork();
    for (const auto& c : m_observers)
        disconnect(c);
    m_observers.clear();
    // Noted before the resets, so that a second remove() does not announce a change of items.
    const bool had = m_arrow || m_separator;
    m_arrow.reset();
    m_separator.reset();
    if (had)
        emit itemsChanged();
}

void MenuBarHider::setCollapsed(bool collapsed, bool autoHide)
{
    m_collapsed = collapsed;
    // A separator dragged right of the arrow would hide the arrow itself: stay expanded.
    if (collapsed && m_separator && m_arrow) {
        const auto s = m_separator->frame();
        const auto a = m_arrow->frame();
        if (s && a && s->left() > a->left())
            m_collapsed = false;
    }
    relayout();
    if (m_arrow) {
        StatusItemLook look = m_arrow->look();
        look.image = chevron(m_collapsed);
        look.templateImage = true;
        look.accessibleDescription = arrowText();
        m_arrow->setLook(look);
    }
    cancelCollapseWork();
    emit collapsedChanged(m_collapsed);
    // A collapse refused because of the separator's place arrives here expanded. With autoHide and
    // a delay above 0 the timer then starts and tries again.
    if (m_collapsed || !autoHide)
        return;
    if (m_autoCollapse > 0)
        m_collapseWork = m_clock.singleShot(qint64(m_autoCollapse * 1000), [this] { setCollapsed(true, true); });
}

void MenuBarHider::toggle() { setCollapsed(!m_collapsed, true); }

void MenuBarHider::relayout()
{
    if (!m_separator)
        return;
    StatusItemLook look = m_separator->look();
    look.image = QImage();
    m_separator->setLook(look);
    const auto frame = m_separator->frame();
    const auto screen = m_bar.barScreen();
    if (m_collapsed && frame && screen) {
        // The length is measured back from the right edge. With right at 1000, a screen from 0 to
        // 1440 and no known end of the menus, end is 432 and the length is 1000 - 432 - 50 = 518.
        // Where the menus come too close, the normal length is the floor.
        const double right = frame->right();
        const double end = appMenusEnd().value_or(screen->left() + 0.3 * screen->width());
        m_separator->setLength(std::max(right - end - menusGap, separatorLength));
        return;
    }
    m_separator->setLength(separatorLength);
}

std::optional<double> MenuBarHider::appMenusEnd() const { return m_bar.appMenusEnd(); }

std::optional<QRectF> MenuBarHider::globalFrame(const StatusItem* item) const
{
    if (!item)
        return std::nullopt;
    return item->frame();
}

QCoro::Task<> MenuBarHider::move(MenuBarIcon icon, bool hide)
{
    const auto s = globalFrame(m_separator.get());
    const auto a = globalFrame(m_arrow.get());
    if (!s || !a)
        co_return;
    // With the separator's left edge at 700, hiding drops at x 697; with the arrow's right edge at
    // 730, showing drops at 733. The icon's own centre height is kept, so the drag runs level.
    const QPointF drop(hide ? s->left() - 3 : a->right() + 3, icon.frame.center().y());
    co_await MenuBarItems::drag(m_bar, m_clock, icon.frame, drop);
}

} // namespace kov
