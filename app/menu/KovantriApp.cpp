#include "app/menu/KovantriApp.h"

#include "app/menu/MenuActions.h"
#include "app/menu/MenuView.h"
#include "app/menu/TrayItem.h"
#include "app/diagnostics/update/Updater.h"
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
    m_panel = new MenuView(manager, *platform.defaults, *platform.permissions, Updater::shared(), m_actions);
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
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayItem::Actions actions;
        actions.openPanel = [this] { togglePanel(); };
        actions.openSettings = [actions = m_actions] { actions->showSettings(QStringLiteral("general")); };
        actions.quit = [] { QCoreApplication::quit(); };
        m_tray = std::make_unique<TrayItem>(manager.platform().trayHost, std::move(actions));
        m_tray->tray()->show();
        if (withPanel)
            ensurePanel();
    } else if (withPanel) {
        ensurePanel();
        showMenuWindow();
    }
}

void KovantriApp::togglePanel()
{
    ensurePanel();
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    m_panel->adjustSize();
    // Next to the tray icon: near the pointer, kept inside the screen.
    QRect area = m_tray ? m_tray->tray()->geometry() : QRect();
    const QPoint anchor = area.isValid() ? area.bottomLeft() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint pos(anchor.x() - m_panel->width() / 2, anchor.y());
    if (pos.y() + m_panel->height() > avail.bottom())
        pos.setY(anchor.y() - m_panel->height() - (area.isValid() ? area.height() : 0));
    pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - m_panel->width())));
    pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() - m_panel->height())));
    m_panel->move(pos);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void KovantriApp::showMenuWindow()
{
    ensurePanel();
    if (m_panel->isVisible() && !(m_panel->windowFlags() & Qt::Popup)) {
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
