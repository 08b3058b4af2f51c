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

QIcon TrayItem::iconFor(const TrayInk& ink, bool symbolic)
{
    const QString name = QLatin1String(kovSymbol("display"));
    QIcon drawn;
    if (!ink.outline.isValid()) {
        drawn = Symbols::icon(name, ink.fill);
    } else {
        // The ring is drawn at each size a tray asks for, so it stays one or two pixels wide.
        for (int size : {16, 22, 24, 32, 48, 64}) {
            const QImage mask = Symbols::pixmap(name, size, Qt::black).toImage();
            drawn.addPixmap(QPixmap::fromImage(ink.paint(mask, size >= 40 ? 2 : 1)));
        }
    }
    if (symbolic && QIcon::hasThemeIcon(QLatin1String(symbolicName)))
        return QIcon::fromTheme(QLatin1String(symbolicName), drawn);
    return drawn;
}

void TrayItem::updateIcon()
{
    const TrayInk ink = m_host ? m_host->ink() : TrayInk::forForeground(std::nullopt);
    m_tray->setIcon(iconFor(ink, m_host && m_host->recoloursSymbolicIcons()));
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        updateIcon();
    return QObject::eventFilter(watched, event);
}

} // namespace kov
