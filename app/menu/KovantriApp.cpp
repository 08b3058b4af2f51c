#include "app/menu/KovantriApp.h"

#include "app/menu/MenuView.h"
#include "app/diagnostics/update/Updater.h"
#include "platform/Platform.h"
#include "app/ui/Symbols.h"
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
    delete m_panel;
}

KovantriApp& KovantriApp::instance()
{
    if (!g_instance)
        g_instance = new KovantriApp; // lives for the process, like the scene it stands for
    return *g_instance;
}

QIcon KovantriApp::displayIcon()
{
    // Dark on the light panels of most desktops; the tray shows it at its own size.
    return Symbols::icon(QLatin1String(kovSymbol("display")), QColor(0x20, 0x20, 0x20));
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
}

QWidget* KovantriApp::panel() const { return m_panel; }

void KovantriApp::install()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(displayIcon());
        m_tray->setToolTip(QStringLiteral("Kovantri"));
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context)
                togglePanel();
        });
        m_tray->show();
        ensurePanel();
        m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    } else {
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
    QRect area = m_tray ? m_tray->geometry() : QRect();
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
    m_panel->setWindowFlags(Qt::Window);
    m_panel->adjustSize();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

} // namespace kov
