#include "app/menu/KovantriApp.h"
#include "app/menu/MenuView.h"
#include "app/menu/MonitorCard.h"
#include "app/menu/TrayItem.h"
#include "app/ui/Glass.h"
#include "fixtures/Fixtures.h"
#include "fixtures/X11Helpers.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"
#include "platform/linux/LinuxStatusItems.h"
#include "platform/linux/LinuxTrayHost.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace kov;

namespace {

std::string env(const char* n) { return qEnvironmentVariable(n).toStdString(); }

// tint2, an XEmbed tray that says nothing of its colours, as a 26-pixel panel in one colour:
// along the bottom of the screen, or as long as given where given.
class Tint2Panel {
public:
    explicit Tint2Panel(const QColor& background, const QString& position = QStringLiteral("bottom center"),
                        const QString& size = QStringLiteral("100% 26"))
    {
        QFile rc(m_dir.filePath("tint2rc"));
        if (!rc.open(QIODevice::WriteOnly))
            return;
        rc.write(QStringLiteral("rounded = 0\nborder_width = 0\nbackground_color = %1 100\nborder_color = #000000 0\n"
                                "panel_items = S\npanel_size = %2\npanel_margin = 0 0\npanel_padding = 2 0 2\n"
                                "panel_background_id = 1\npanel_position = %3 horizontal\npanel_layer = top\n"
                                "panel_dock = 0\nwm_menu = 0\nsystray_padding = 2 2 4\nsystray_background_id = 0\n"
                                "systray_icon_size = 22\nsystray_icon_asb = 100 0 0\nsystray_sort = left2right\n")
                     .arg(background.name(), size, position)
                     .toUtf8());
        rc.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("tint2"), {QStringLiteral("-c"), rc.fileName()});
        m_process.waitForStarted();
    }
    ~Tint2Panel()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// xfce4-panel along the bottom of the screen, its tray plugin alone on it. The tray is also
// the desktop's StatusNotifier watcher and host: it shows the pictures items send, shrunk to
// its own icon size. The settings go where xfconf looks for them (a home of the test's own).
class XfcePanel {
public:
    static constexpr int size = 28;
    XfcePanel()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml");
        QDir().mkpath(folder);
        QFile xml(folder + QStringLiteral("/xfce4-panel.xml"));
        if (!xml.open(QIODevice::WriteOnly))
            return;
        xml.write(QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"xfce4-panel\" version=\"1.0\">\n"
                      "<property name=\"configver\" type=\"int\" value=\"2\"/>\n"
                      "<property name=\"panels\" type=\"array\"><value type=\"int\" value=\"1\"/>\n"
                      "<property name=\"panel-1\" type=\"empty\">\n"
                      "<property name=\"position\" type=\"string\" value=\"p=8;x=0;y=0\"/>\n"
                      "<property name=\"length\" type=\"uint\" value=\"100\"/>\n"
                      "<property name=\"position-locked\" type=\"bool\" value=\"true\"/>\n"
                      "<property name=\"size\" type=\"uint\" value=\"%1\"/>\n"
                      "<property name=\"plugin-ids\" type=\"array\"><value type=\"int\" value=\"1\"/></property>\n"
                      "</property></property>\n"
                      "<property name=\"plugins\" type=\"empty\"><property name=\"plugin-1\" type=\"string\" "
                      "value=\"systray\"/></property>\n</channel>\n")
                      .arg(size)
                      .toUtf8());
        xml.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("xfce4-panel"), {});
        m_process.waitForStarted();
    }
    ~XfcePanel()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

double standingShare(const QImage& shot, const QRect& area, const QColor& panel, int* count = nullptr)
{
    int all = 0, stands = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            ++all;
            stands += Glass::contrast(shot.pixelColor(x, y), panel) >= 3.0;
        }
    if (count)
        *count = stands;
    return all ? double(stands) / all : 0.0;
}

// The colour most pixels of a picture have.
QColor commonest(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

} // namespace

// The app's icon and the statistics items in a real tray (tint2, which tells nothing of its
// colours) read on a dark and on a light panel: the X server's pixels in each item's place
// hold a mark standing 3:1 from the panel. Screenshots of the panel for reviewers.
TEST(TrayX11, ItemsReadOnDarkAndLightPanels)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty())
        GTEST_SKIP() << "tint2 is not installed (scripts/install-deps.sh)";
    // No desktop, no StatusNotifier host: what a bare X session with tint2 gives.
    qunsetenv("XDG_CURRENT_DESKTOP");
    const LinuxTrayHost host(QDBusConnection(QStringLiteral("no-bus")));
    ASSERT_EQ(host.iconColor(), std::nullopt);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const auto& [name, background] : {std::pair{"dark", QColor(0x10, 0x10, 0x10)}, std::pair{"light", QColor(0xEE, 0xEE, 0xEE)}}) {
        SCOPED_TRACE(name);
        Tint2Panel panel(background);
        ASSERT_TRUE(panel.running());
        QDeadlineTimer trayUp(10'000);
        while (!QSystemTrayIcon::isSystemTrayAvailable() && !trayUp.hasExpired())
            QTest::qWait(50);
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

        TrayItem app(&host, {});
        app.tray()->show(); // as the app does once it is ready
        LinuxStatusItems bar(QDBusConnection(QStringLiteral("no-bus")), &host);
        std::vector<std::unique_ptr<StatusItem>> items;
        for (const char* title : {" 37%", " 75.35 GB", "Thu, Dec 17, 17:45"}) {
            StatusItemLook look;
            look.title = QString::fromUtf8(title);
            look.imagePosition = StatusItemLook::ImagePosition::None;
            items.push_back(bar.add(QStringLiteral("kova.test.%1").arg(items.size()), StatusItems::variableLength));
            items.back()->setLook(look);
        }
        // Each icon is in the tray once it has a place on the panel's line.
        const auto placed = [&](QSystemTrayIcon* icon) {
            const QRect g = icon->geometry();
            return !g.isEmpty() && g.bottom() >= screen.bottom() - 26;
        };
        QDeadlineTimer embedded(10'000);
        while (!placed(app.tray()) && !embedded.hasExpired())
            QTest::qWait(50);
        ASSERT_TRUE(placed(app.tray())) << "the tray did not take the icon: " << app.tray()->geometry().y() << " " << app.tray()->geometry().width() << " " << app.tray()->isVisible() << " " << env("DBUS_SESSION_BUS_ADDRESS");
        QTest::qWait(300); // the tray lays the rest out and the icons paint

        const QRect strip(screen.left(), screen.bottom() - 25, screen.width(), 26);
        const QImage shot = test::serverPixels(strip);
        ASSERT_FALSE(shot.isNull());
        const QColor panelColour = commonest(shot);
        EXPECT_LT(Glass::contrast(panelColour, background), 1.2) << panelColour.name().toStdString();
        // The app's icon: a mark of at least a few dozen pixels standing out.
        const QRect appArea = app.tray()->geometry().translated(-strip.topLeft()) & shot.rect();
        int stands = 0;
        standingShare(shot, appArea, panelColour, &stands);
        EXPECT_GE(stands, 30) << "app icon at " << appArea.x();
        // Everything drawn on the panel's line (the statistics' titles among it) stands out the
        // same way: nothing drawn there is a near-panel grey.
        int marked = 0, faint = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const double c = Glass::contrast(shot.pixelColor(x, y), panelColour);
                marked += c >= 3.0;
                faint += c > 1.05 && c < 1.5;
            }
        EXPECT_GE(marked, 4 * 30);
        EXPECT_LT(faint, marked);
        const QImage wide = shot.copy(0, 0, std::min(shot.width(), 260), shot.height());
        EXPECT_TRUE(wide.scaled(wide.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation)
                        .save(test::screenshotDir() + QStringLiteral("/tray-tint2-%1.png").arg(name)));
    }
}

// The panel opened from a tray at the screen's bottom right corner, and the card's menu opened
// there with a real click: as the X server has them, both lie inside the screen, and the menu
// is wide enough for its longest entry.
TEST(TrayX11, CardMenuFromATrayAtTheRightStaysOnTheScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty())
        GTEST_SKIP() << "tint2 is not installed (scripts/install-deps.sh)";
    qunsetenv("XDG_CURRENT_DESKTOP");
    const LinuxTrayHost host(QDBusConnection(QStringLiteral("no-bus")));
    Tint2Panel tray(QColor(0x10, 0x10, 0x10), QStringLiteral("bottom right"), QStringLiteral("40 26"));
    ASSERT_TRUE(tray.running());
    QDeadlineTimer trayUp(10'000);
    while (!QSystemTrayIcon::isSystemTrayAvailable() && !trayUp.hasExpired())
        QTest::qWait(50);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    test::SimMenuRig rig(2);
    rig.defaults.setBool("onboarding.v1.done", true);
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    KovantriApp::makePopup(&view);
    TrayItem item(&host, {});
    item.tray()->show();
    const QRect screen = test::serverScreen();
    ASSERT_FALSE(screen.isEmpty());
    QDeadlineTimer embedded(10'000);
    while (item.tray()->geometry().right() < screen.right() - 40 && !embedded.hasExpired())
        QTest::qWait(50);
    const QRect icon = item.tray()->geometry();
    ASSERT_GE(icon.right(), screen.right() - 40) << "the tray did not take the icon at the right";

    KovantriApp::openPanelAt(&view, icon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
    rig.refreshAll();
    test::settle(view);
    QTest::qWait(100);
    const QRect panel = test::serverGeometry(view.winId());
    EXPECT_TRUE(screen.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();

    MonitorCard* card = view.cards().value(0);
    ASSERT_TRUE(card);
    auto* more = card->findChild<QToolButton*>(QStringLiteral("cardMenu"));
    ASSERT_TRUE(more && more->menu());
    QMenu* menu = more->menu();
    // The button opens its menu in a loop of its own, which ends when the menu closes: the
    // menu is looked at from inside that loop.
    QRect menuOnScreen;
    QImage shot;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!menu->isVisible() || !menu->windowHandle() || !menu->windowHandle()->isExposed())
            return;
        watch.stop();
        QTest::qWait(100); // the server draws it
        menuOnScreen = test::serverGeometry(menu->winId());
        shot = test::serverPixels(panel.united(menuOnScreen) & screen);
        for (QAction* action : menu->actions()) {
            const int needs = menu->fontMetrics().horizontalAdvance(action->text());
            EXPECT_LT(needs, menu->actionGeometry(action).width()) << action->text().toStdString();
        }
        menu->hide();
    });
    watch.start();
    // A click that only gives the panel the focus on a loaded machine is made again.
    for (int attempt = 0; attempt < 3 && menuOnScreen.isNull(); ++attempt) {
        test::clickAt(more->mapToGlobal(more->rect().center()));
        QDeadlineTimer opened(4'000);
        while (menuOnScreen.isNull() && !opened.hasExpired())
            QTest::qWait(20);
    }
    watch.stop();
    ASSERT_FALSE(menuOnScreen.isNull()) << "the click did not open the card's menu";
    EXPECT_TRUE(screen.contains(menuOnScreen))
        << menuOnScreen.x() << "+" << menuOnScreen.width() << " past " << screen.right();
    EXPECT_TRUE(shot.save(test::screenshotDir() + "/card-menu-tray-right-x11.png"));
    view.hide();
}

// Xfce's StatusNotifier tray takes the largest picture an item sends and shrinks it to its
// icon size: the statistics' titles, as the X server has them on the panel, are still as tall
// as the desktop's small font's figures.
TEST(TrayX11, StatisticsReadOnAnXfcePanel)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty())
        GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps.sh)";
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    XfcePanel panel;
    ASSERT_TRUE(panel.running());
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // The panel's tray is the watcher, with itself as the host.
    const auto hostUp = [&] {
        const QDBusMessage get = QDBusMessage::createMethodCall(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get")
            << QString("org.kde.StatusNotifierWatcher") << QString("IsStatusNotifierHostRegistered");
        const QDBusMessage r = bus.call(get, QDBus::Block, 2000);
        return r.type() == QDBusMessage::ReplyMessage && r.arguments().value(0).value<QDBusVariant>().variant().toBool();
    };
    ASSERT_TRUE(QTest::qWaitFor(hostUp, 30'000)) << "the panel's tray did not come up";
    const LinuxTrayHost host(bus);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.recoloursSymbolicIcons(); }, 30'000));
    LinuxStatusItems bar(bus, &host);

    // The panel's strip as the X server has it: the tallest mark standing out from the panel
    // (the figures of the one item on it), and whether there is any.
    const QRect screen = test::serverScreen();
    const QRect strip(screen.left(), screen.bottom() - XfcePanel::size + 1, screen.width(), XfcePanel::size);
    QImage shot;
    const auto tallestMark = [&] {
        shot = test::serverPixels(strip);
        if (shot.isNull())
            return -1;
        const QColor panelColour = commonest(shot);
        int tallest = 0;
        for (int x = 0; x < shot.width(); ++x) {
            int top = -1, bottom = -1;
            for (int y = 0; y < shot.height(); ++y) {
                if (Glass::contrast(shot.pixelColor(x, y), panelColour) >= 3.0) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
            if (top >= 0)
                tallest = std::max(tallest, bottom - top + 1);
        }
        return tallest;
    };
    // The figures of the small font stand about seven tenths of its size.
    const int least = int(LinuxStatusItem::smallTextPixels() * 0.7);
    // One item at a time, so that each is measured alone.
    int n = 0;
    for (const char* title : {" 37%", " 75.35 GB", " 1.2 MB/s"}) {
        SCOPED_TRACE(title);
        StatusItemLook look;
        look.title = QString::fromUtf8(title);
        look.imagePosition = StatusItemLook::ImagePosition::None;
        std::unique_ptr<StatusItem> item = bar.add(QStringLiteral("kova.test.%1").arg(n), StatusItems::variableLength);
        item->setLook(look);
        ASSERT_TRUE(static_cast<LinuxStatusItem*>(item.get())->published());
        int tallest = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (tallest = tallestMark()) > 0; }, 20'000)) << "the tray shows nothing";
        // The tray may draw the picture once more at its final size.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (tallest = tallestMark()) >= least; }, 5'000))
            << "the figures stand " << tallest << " pixels, the small font's " << least;
        const QImage part = shot.copy(0, 0, std::min(shot.width(), 120), shot.height());
        EXPECT_TRUE(part.scaled(part.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
                        .save(test::screenshotDir() + QStringLiteral("/tray-xfce-%1.png").arg(n++)));
        item.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tallestMark() == 0; }, 20'000)) << "the tray kept the item";
    }
}
