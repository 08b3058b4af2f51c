// The real program with every menu-bar tool on (the clock, four statistics, two spacers) in a
// real tray of each kind, quit as a user quits it: the process ends with status 0.
#include "fixtures/DBusFakes.h"
#include "fixtures/Fixtures.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace {

constexpr int kItems = 1 + 1 + 4 + 2; // the app's own, the clock, the statistics, the spacers

QString run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The windows of a process the X server shows.
QStringList shownWindowsOf(qint64 pid)
{
    return run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts);
}

QRect windowGeometry(const QString& window);

// Its icons in an XEmbed tray: the small windows among them.
QStringList trayIconsOf(qint64 pid)
{
    QStringList icons;
    for (const QString& w : shownWindowsOf(pid)) {
        const QRect g = windowGeometry(w);
        if (g.width() > 0 && g.width() <= 48 && g.height() <= 48)
            icons << w;
    }
    return icons;
}

QRect windowGeometry(const QString& window)
{
    const QString out = run("xdotool", {"getwindowgeometry", "--shell", window});
    QMap<QString, int> v;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList kv = line.split('=');
        if (kv.size() == 2)
            v[kv[0]] = kv[1].toInt();
    }
    return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}

// tint2 with its XEmbed tray alone, along the bottom of the screen.
class QuitTestTint2 {
public:
    QuitTestTint2()
    {
        QFile rc(m_dir.filePath("tint2rc"));
        if (!rc.open(QIODevice::WriteOnly))
            return;
        rc.write("panel_items = S\npanel_size = 100% 26\npanel_position = bottom center horizontal\n"
                 "panel_background_id = 0\npanel_dock = 0\nwm_menu = 0\nsystray_padding = 2 2 4\n"
                 "systray_icon_size = 22\nsystray_sort = left2right\n");
        rc.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("tint2", {"-c", rc.fileName()});
        m_process.waitForStarted();
    }
    ~QuitTestTint2()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Every menu-bar tool on, and the first-run window done with.
void writeSettings(const QString& configHome)
{
    QDir().mkpath(configHome + "/kovantri");
    QFile file(configHome + "/kovantri/defaults.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QJsonObject settings{{"clock.enabled", true},
                               {"stats.shown", QJsonArray{"cpu", "memory", "disk", "network"}},
                               {"spacers.count", 2},
                               {"onboarding.v1.done", true}};
    file.write(QJsonDocument(settings).toJson());
}

// One entry of a com.canonical.dbusmenu layout: id, properties, children.
struct MenuEntry {
    int id = 0;
    QString label;
    QList<MenuEntry> children;
};

MenuEntry readEntry(const QDBusArgument& arg)
{
    MenuEntry entry;
    QVariantMap properties;
    arg.beginStructure();
    arg >> entry.id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        entry.children << readEntry(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    entry.label = properties.value("label").toString();
    return entry;
}

// The app's own item among those registered with the watcher: the one with a menu of
// entries (Qt's tray icon), where the tools' items have none.
std::optional<std::pair<QString, QString>> menuOfAppItem(const QDBusConnection& bus, const QStringList& items)
{
    for (const QString& entry : items) {
        const qsizetype slash = entry.indexOf('/');
        const QString service = slash < 0 ? entry : entry.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString("Menu");
        const QDBusMessage r = bus.call(get, QDBus::Block, 5000);
        if (r.type() != QDBusMessage::ReplyMessage)
            continue;
        const QString menu = r.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        if (!menu.isEmpty() && menu != "/NO_DBUSMENU")
            return std::pair{service, menu};
    }
    return std::nullopt;
}

// Chooses Quit in the app item's menu as a StatusNotifier tray does for a click on it.
bool clickQuitThroughTheTraysMenu(const QDBusConnection& bus, const QStringList& items)
{
    const auto menu = menuOfAppItem(bus, items);
    if (!menu)
        return false;
    QDBusMessage layout = QDBusMessage::createMethodCall(menu->first, menu->second, "com.canonical.dbusmenu", "GetLayout");
    layout << 0 << -1 << QStringList();
    const QDBusMessage r = bus.call(layout, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2)
        return false;
    const MenuEntry root = readEntry(r.arguments().at(1).value<QDBusArgument>());
    for (const MenuEntry& entry : root.children) {
        if (entry.label != "Quit")
            continue;
        QDBusMessage event = QDBusMessage::createMethodCall(menu->first, menu->second, "com.canonical.dbusmenu", "Event");
        event << entry.id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return bus.call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

// Chooses Quit in the app icon's menu with the pointer and the keyboard, as a user does in an
// XEmbed tray: each icon of the program is right-clicked until one opens a menu of entries
// (the tools' items have none); its last entry is Quit.
bool clickQuitThroughTheIconsMenu(QProcess& app, const QStringList& icons)
{
    for (const QString& icon : icons) {
        const QStringList before = shownWindowsOf(app.processId());
        const QPoint centre = windowGeometry(icon).center();
        run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"});
        QString popup;
        std::ignore = QTest::qWaitFor(
            [&] {
                for (const QString& w : shownWindowsOf(app.processId())) {
                    if (!before.contains(w))
                        popup = w;
                }
                return !popup.isEmpty();
            },
            5000);
        if (popup.isEmpty() || windowGeometry(popup).height() < 40) {
            run("xdotool", {"key", "Escape"});
            continue;
        }
        run("xdotool", {"key", "Up", "Return"});
        return true;
    }
    return false;
}

} // namespace

TEST(TrayQuitX11, QuitsWithStatusZeroOnEveryTrayKindWithEveryMenuBarTool)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through scripts/with-x11.sh";
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-x11.sh";
    if (QStandardPaths::findExecutable("tint2").isEmpty())
        GTEST_SKIP() << "tint2 is not installed (scripts/install-deps.sh)";
    const struct {
        const char* name;
        bool statusNotifier; // else tint2's XEmbed tray
        bool byMenu;         // else SIGTERM
    } cases[] = {
        {"xembedSigterm", false, false},
        {"xembedMenu", false, true},
        {"statusNotifierSigterm", true, false},
        {"statusNotifierMenu", true, true},
    };
    const QDBusConnection bus = QDBusConnection::connectToBus(address, "quit-test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        writeSettings(config.path());
        std::unique_ptr<QuitTestTint2> tint2;
        std::unique_ptr<kov::test::FakeStatusNotifierWatcher> watcher;
        if (c.statusNotifier) {
            watcher = std::make_unique<kov::test::FakeStatusNotifierWatcher>(address, true);
            ASSERT_TRUE(watcher->ok());
        } else {
            tint2 = std::make_unique<QuitTestTint2>();
            ASSERT_TRUE(tint2->running());
            ASSERT_TRUE(QTest::qWaitFor([] { return run("xdotool", {"search", "--class", "tint2"}).size() > 0; }, 20000));
        }

        QProcess app;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KOVANTRI_PLATFORM", "linux");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.remove("XDG_CURRENT_DESKTOP");
        app.setProcessEnvironment(env);
        app.start(kov::test::buildDir() + "/kovantri", {});
        ASSERT_TRUE(app.waitForStarted(10000));

        // Every item is in the tray.
        QStringList icons;
        const bool inTray = QTest::qWaitFor(
            [&] {
                if (c.statusNotifier)
                    return watcher->items().size() == kItems;
                icons = trayIconsOf(app.processId());
                return icons.size() == kItems;
            },
            60000);
        EXPECT_TRUE(inTray) << (c.statusNotifier ? watcher->items().size() : icons.size()) << " items";

        if (!c.byMenu)
            app.terminate();
        else if (c.statusNotifier)
            EXPECT_TRUE(clickQuitThroughTheTraysMenu(bus, watcher->items()));
        else
            EXPECT_TRUE(clickQuitThroughTheIconsMenu(app, icons));
        const bool ended = QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 30000);
        if (!ended) {
            app.kill();
            app.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "the program did not end";
        const QString err = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(app.exitCode(), 0) << err.toStdString();
    }
}
