#include "app/menu/TrayItem.h"

#include "app/core/Localization.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/TrayHost.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kov {

TrayItem::TrayItem(const TrayHost* host, Actions actions, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    // The first item opens the panel under the product's name, a fixed text; the others
    // come from the text table.
    m_menu->addAction(QStringLiteral("Kovantri"), this, [this] {
        if (m_actions.openPanel)
            m_actions.openPanel();
    });
    m_menu->addAction(L10n::text(QStringLiteral("Settings…")), this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    m_menu->addSeparator();
    m_menu->addAction(L10n::text(QStringLiteral("Quit")), this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    Glass::keepOpaqueWithoutCompositor(m_menu.get());
    m_tray->setContextMenu(m_menu.get());
    m_tray->setToolTip(QStringLiteral("Kovantri"));
    // A left click (or a middle one) opens the panel; the right click shows the menu above.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::MiddleClick) && m_actions.openPanel)
            m_actions.openPanel();
    });
    updateIcon();
    qApp->installEventFilter(this);
}

TrayItem::~TrayItem()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The tray item goes before the menu it shows.
    m_tray.reset();
}

QColor TrayItem::drawingColor(const QPalette& palette)
{
    // A dark panel gets the light drawing and a light panel the dark one.
    const bool darkPanel = palette.color(QPalette::Window).lightness() < 128;
    return darkPanel ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x20, 0x20, 0x20);
}

QIcon TrayItem::iconFor(const QPalette& palette, bool symbolic)
{
    const QIcon drawn = Symbols::icon(QLatin1String(kovSymbol("display")), drawingColor(palette));
    if (symbolic && QIcon::hasThemeIcon(QLatin1String(symbolicName)))
        return QIcon::fromTheme(QLatin1String(symbolicName), drawn);
    return drawn;
}

void TrayItem::updateIcon()
{
    m_tray->setIcon(iconFor(QApplication::palette(), m_host && m_host->recoloursSymbolicIcons()));
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateIcon();
    return QObject::eventFilter(watched, event);
}

} // namespace kov
