#include "app/menu/KovantriApp.h"

#include "app/menu/MenuActions.h"
#include "app/menu/MenuView.h"
#include "app/menu/TrayItem.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "app/ui/Glass.h"
#include "app/monitors/DisplayManager.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace kov {

namespace {
KovantriApp* g_instance = nullptr;
}

KovantriApp::KovantriApp(std::shared_ptr<MenuActions> actions)
    : m_actions(actions ? std::move(actions) : std::make_shared<MenuActions>())
{
    g_instance = this;
}

KovantriApp::~KovantriApp()
{
    if (g_instance == this)
        g_instance = nullptr;
    delete m_panel.data();
}

KovantriApp& KovantriApp::instance()
{
    if (!g_instance)
        g_instance = new KovantriApp; // lives for the process, like the scene it stands for
    return *g_instance;
}

QIcon KovantriApp::displayIcon()
{
    // The window icon: drawn for the window's own palette.
    return TrayItem::iconFor(TrayInk::forForeground(QApplication::palette().color(QPalette::WindowText)), false);
}

void KovantriApp::makePopup(MenuView* panel)
{
    panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Never a translucent popup: without a compositor it would come out black.
    panel->setAttribute(Qt::WA_TranslucentBackground, false);
    panel->setFramed(!Glass::translucencyAvailable());
}

void KovantriApp::ensurePanel()
{
    if (m_panel)
        return;
    auto& manager = DisplayManager::shared();
    const Platform& platform = manager.platform();
    m_panel = new MenuView(manager, *platform.defaults, *platform.permissions, m_actions);
    m_panel->setWindowTitle(QStringLiteral("Kovantri"));
    m_panel->setWindowIcon(displayIcon());
    m_panel->setAttribute(Qt::WA_QuitOnClose, false);
    if (m_tray)
        makePopup(m_panel);
}

QWidget* KovantriApp::panel() const { return m_panel; }

void KovantriApp::install(bool withPanel)
{
    // No popup of the app may come out as a black box where nothing composites.
    Glass::keepPopupsOpaqueWithoutCompositor();
    auto& manager = DisplayManager::shared();
    TrayHost* host = manager.platform().trayHost;
    // Whether there is a tray is asked of the tray itself (Qt waits up to 25 s for a
    // StatusNotifier watcher's answer): only once the host has heard from it. Meanwhile the
    // menu is offered as it is without a tray, and the item comes when the tray answers.
    if (host && !host->known()) {
        // A tray that answers at once (as most do, within a few milliseconds) gets the item
        // without the window showing first.
        if (withPanel) {
            m_trayWait = manager.platform().clock->singleShot(trayGraceMs, [this] {
                if (m_tray)
                    return;
                ensurePanel();
                showMenuWindow();
                markInstalled();
            });
        } else {
            markInstalled();
        }
        connect(host, &TrayHost::changed, this, [this, host, withPanel] {
            if (!host->known() || m_tray)
                return;
            disconnect(host, &TrayHost::changed, this, nullptr);
            m_trayWait.reset();
            installTray(withPanel);
        });
        return;
    }
    installTray(withPanel);
}

void KovantriApp::installTray(bool withPanel)
{
    auto& manager = DisplayManager::shared();
    // A StatusNotifier host that has answered is a tray: Qt is not made to ask it again.
    const TrayHost* host = manager.platform().trayHost;
    if ((host && host->recoloursSymbolicIcons()) || QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayItem::Actions actions;
        actions.openPanel = [this] { togglePanel(); };
        actions.openSettings = [actions = m_actions] { actions->showSettings(QStringLiteral("general")); };
        actions.quit = [] { QCoreApplication::quit(); };
        m_tray = std::make_unique<TrayItem>(manager.platform().trayHost, std::move(actions));
        m_tray->tray()->show();
        if (withPanel)
            ensurePanel();
        // A menu window offered while the tray was silent stays as the user has it; hidden,
        // it comes back as the tray's popup.
        if (m_panel && !m_panel->isVisible() && !(m_panel->windowFlags() & Qt::Popup))
            makePopup(m_panel);
    } else if (withPanel && !(m_panel && m_panel->isVisible())) {
        ensurePanel();
        showMenuWindow();
    }
    markInstalled();
}

void KovantriApp::markInstalled()
{
    if (m_installed)
        return;
    m_installed = true;
    emit installed();
}

void KovantriApp::togglePanel()
{
    ensurePanel();
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    popUpPanel();
}

void KovantriApp::showPanel()
{
    if (!m_tray) {
        showMenuWindow();
        return;
    }
    ensurePanel();
    if (m_panel->isVisible()) {
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    popUpPanel();
}

void KovantriApp::popUpPanel()
{
    // The menu window offered before the tray answered becomes the tray's popup.
    if (m_tray && !(m_panel->windowFlags() & Qt::Popup))
        makePopup(m_panel);
    // Next to the tray icon; without one, at the pointer.
    const QRect area = m_tray ? m_tray->tray()->geometry() : QRect();
    openPanelAt(m_panel, area.isValid() ? area : QRect(QCursor::pos(), QSize(1, 1)));
}

namespace {

// Places the panel again whenever its size changes while it is open.
class PanelKeeper final : public QObject {
public:
    explicit PanelKeeper(QWidget* panel)
        : QObject(panel)
        , m_panel(panel)
    {
        setObjectName(QStringLiteral("panelKeeper"));
        panel->installEventFilter(this);
    }
    QRect anchor;

    void place()
    {
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        m_panel->move(KovantriApp::panelPosition(anchor, m_panel->size(), avail));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_panel && event->type() == QEvent::Resize && m_panel->isVisible() && (m_panel->windowFlags() & Qt::Popup))
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_panel;
};

} // namespace

QPoint KovantriApp::panelPosition(const QRect& anchor, const QSize& size, const QRect& avail)
{
    QPoint pos(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
    if (pos.y() + size.height() - 1 > avail.bottom())
        pos.setY(anchor.top() - size.height());
    pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - size.width())));
    pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - size.height())));
    return pos;
}

void KovantriApp::openPanelAt(QWidget* panel, const QRect& anchor)
{
    auto* keeper = panel->findChild<PanelKeeper*>(QStringLiteral("panelKeeper"), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new PanelKeeper(panel);
    keeper->anchor = anchor;
    panel->adjustSize();
    keeper->place();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void KovantriApp::showMenuWindow()
{
    ensurePanel();
    if (m_panel->isVisible() && !(m_panel->windowFlags() & Qt::Popup)) {
        // Asked for again (a later start of the app), a window the user minimised comes back.
        // The window manager may have minimised it just before the request came: its word
        // on that is read first, or the window would be taken as shown and stay minimised.
        QGuiApplication::sync();
        if (m_panel->isMinimized())
            m_panel->showNormal();
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    // Changing the flags hides the window; shown again below, the panel opens once.
    m_panel->setWindowFlags(Qt::Window);
    m_panel->setFramed(false);
    m_panel->adjustSize();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

} // namespace kov
