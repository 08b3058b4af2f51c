#include "platform/linux/LinuxStatusItems.h"
#include "platform/linux/LinuxTrayHost.h"
#include "platform/linux/StatusNotifierExport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QThread>
#include <QDBusVariant>

#include <future>

#include <gtest/gtest.h>

using namespace kov;

// The StatusNotifier protocol's picture: width, height, ARGB32 in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray data;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps icon;
    QString title;
    QString text;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument& operator<<(QDBusArgument& a, const SniPixmap& p)
{
    a.beginStructure();
    a << p.width << p.height << p.data;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniPixmap& p)
{
    a.beginStructure();
    a >> p.width >> p.height >> p.data;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const SniToolTip& t)
{
    a.beginStructure();
    a << t.iconName << t.icon << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniToolTip& t)
{
    a.beginStructure();
    a >> t.iconName >> t.icon >> t.title >> t.text;
    a.endStructure();
    return a;
}

namespace {

// Each fake has a bus connection of its own and answers from a thread of its own, as other
// programs would, so the reader may block on them.
class OnItsOwnBus {
public:
    explicit OnItsOwnBus(QObject* object, const QString& connection)
        : m_name(connection)
        , m_object(object)
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection));
    }
    // After registering: the object (with what the bus made for it) answers from its thread.
    void start()
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
    }
    ~OnItsOwnBus()
    {
        QDBusConnection::disconnectFromBus(m_name);
        m_thread.quit();
        m_thread.wait();
    }
    QDBusConnection& bus() { return *m_bus; }

private:
    QString m_name;
    QObject* m_object;
    QThread m_thread;
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace

class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host)
    Q_PROPERTY(int ProtocolVersion READ version)
public:
    QStringList registered;
    QStringList items() const { return registered; }
    bool host() const { return true; }
    int version() const { return 0; }
public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
    void RegisterStatusNotifierHost(const QString&) {}
signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
};

class FakeItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmaps IconPixmap READ pixmaps)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
public:
    QString m_id, m_title, m_iconName;
    SniPixmaps m_pixmaps;
    SniToolTip m_toolTip;
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString iconName() const { return m_iconName; }
    SniPixmaps pixmaps() const { return m_pixmaps; }
    SniToolTip toolTip() const { return m_toolTip; }
};

namespace {

SniPixmap solid(int size, quint32 argb)
{
    SniPixmap p{size, size, {}};
    for (int i = 0; i < size * size; ++i) {
        p.data.append(char(argb >> 24));
        p.data.append(char(argb >> 16));
        p.data.append(char(argb >> 8));
        p.data.append(char(argb));
    }
    return p;
}

} // namespace

// Other programs' items as the StatusNotifier watcher lists them: one registered by a
// well-known name, one by its unique name and an object path of its own.
TEST(LinuxStatusItems, ReadsOtherProgramsItemsFromTheWatcher)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "reader");
    ASSERT_TRUE(reader.isConnected());
    LinuxStatusItems items(reader);
    EXPECT_FALSE(items.canReadOthers()) << "no watcher yet";
    EXPECT_TRUE(items.otherApplications().isEmpty());
    EXPECT_FALSE(items.reportsPositions());
    EXPECT_FALSE(items.canArrangeOthers());

    auto* network = new FakeItem;
    network->m_id = "nm-applet";
    network->m_title = "Network";
    network->m_pixmaps = {solid(16, 0xFF00FF00), solid(32, 0xFFFF0000)};
    network->m_toolTip.title = "Wired connection 1";
    OnItsOwnBus networkBus(network, "network-item");
    ASSERT_TRUE(networkBus.bus().registerService("org.kde.StatusNotifierItem-4242-1"));
    ASSERT_TRUE(networkBus.bus().registerObject("/StatusNotifierItem", network, QDBusConnection::ExportAllProperties));
    networkBus.start();

    auto* chat = new FakeItem;
    chat->m_id = "chat";
    chat->m_title = "Chat";
    OnItsOwnBus chatBus(chat, "chat-item");
    ASSERT_TRUE(chatBus.bus().registerObject("/org/ayatana/NotificationItem/chat", chat,
                                             QDBusConnection::ExportAllProperties));
    chatBus.start();

    auto* watcher = new FakeWatcher;
    watcher->registered = {"org.kde.StatusNotifierItem-4242-1",
                           chatBus.bus().baseService() + "/org/ayatana/NotificationItem/chat",
                           ":1.999/gone"};
    OnItsOwnBus watcherBus(watcher, "watcher");
    ASSERT_TRUE(watcherBus.bus().registerService("org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(watcherBus.bus().registerObject("/StatusNotifierWatcher", watcher,
                                                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                                    QDBusConnection::ExportAllSignals));
    watcherBus.start();

    EXPECT_TRUE(items.canReadOthers());
    const QList<StatusApplication> apps = items.otherApplications();
    ASSERT_EQ(apps.size(), 2) << "an item that went away is left out";
    EXPECT_EQ(apps[0].bundleId, "nm-applet");
    EXPECT_EQ(apps[0].localizedName, "Network");
    EXPECT_EQ(apps[0].pid, qint32(QCoreApplication::applicationPid()));
    ASSERT_EQ(apps[0].elements.size(), 1);
    EXPECT_EQ(apps[0].elements[0].description, "Wired connection 1");
    EXPECT_FALSE(apps[0].elements[0].position.has_value());
    // The largest picture, in its colours.
    ASSERT_EQ(apps[0].icon.size(), QSize(32, 32));
    EXPECT_EQ(apps[0].icon.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(apps[1].bundleId, "chat");
    EXPECT_EQ(apps[1].localizedName, "Chat");
    EXPECT_TRUE(apps[1].icon.isNull());

    // A new registration is told.
    int told = 0;
    QObject::connect(&items, &StatusItems::othersChanged, [&] { ++told; });
    QMetaObject::invokeMethod(watcher, [watcher] { emit watcher->StatusNotifierItemRegistered("x"); });
    for (int i = 0; i < 200 && told == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(told, 1);
}

// Under a StatusNotifier tray each of our items is an item of its own, with its own Id (its
// place's name) and a title saying what it is, so a tray that keeps settings per item can
// tell them apart; a click on one reaches that item alone.
TEST(LinuxStatusItems, EachOwnItemHasItsOwnIdUnderAStatusNotifierTray)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    auto* watcher = new FakeWatcher;
    OnItsOwnBus watcherBus(watcher, "own-watcher");
    ASSERT_TRUE(watcherBus.bus().registerService("org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(watcherBus.bus().registerObject("/StatusNotifierWatcher", watcher,
                                                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                                    QDBusConnection::ExportAllSignals));
    watcherBus.start();

    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "own-reader");
    const LinuxTrayHost host(reader);
    ASSERT_TRUE(host.recoloursSymbolicIcons());
    LinuxStatusItems bar(reader, &host);
    auto cpu = bar.add(QStringLiteral("kova.stat.cpu"), StatusItems::variableLength);
    auto clock = bar.add(QStringLiteral("kova.clock"), StatusItems::variableLength);
    StatusItemLook look;
    look.title = QStringLiteral(" 37%");
    look.name = QStringLiteral("CPU");
    look.toolTip = QStringLiteral("CPU: 37%");
    look.imagePosition = StatusItemLook::ImagePosition::None;
    cpu->setLook(look);
    look.title = QStringLiteral("Thu 17:45");
    look.name = QStringLiteral("Clock");
    look.toolTip = QStringLiteral("Thursday, 17 December 17:45");
    clock->setLook(look);
    auto* cpuItem = static_cast<LinuxStatusItem*>(cpu.get());
    ASSERT_TRUE(cpuItem->published()) << "published as an item of its own";
    ASSERT_TRUE(static_cast<LinuxStatusItem*>(clock.get())->published());

    const QList<StatusApplication> apps = bar.otherApplications();
    QStringList ids, titles;
    for (const StatusApplication& app : apps) {
        ids << app.bundleId;
        titles << app.localizedName;
        EXPECT_EQ(app.icon.size(), QSize(48, 48)) << "the largest of the pictures";
        ASSERT_EQ(app.elements.size(), 1);
    }
    EXPECT_EQ(ids, (QStringList{"kova.stat.cpu", "kova.clock"}));
    EXPECT_EQ(titles, (QStringList{"Kovantri \u2013 CPU", "Kovantri \u2013 Clock"}));
    EXPECT_EQ(apps.value(0).elements.value(0).description, "CPU: 37%");
    // What another program reads over the bus.
    const QString clockService = static_cast<LinuxStatusItem*>(clock.get())->published()->serviceName();
    auto read = std::async(std::launch::async, [&] {
        QDBusMessage get = QDBusMessage::createMethodCall(clockService, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString("Id");
        return reader.call(get, QDBus::Block, 3000);
    });
    while (read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QDBusMessage id = read.get();
    ASSERT_EQ(id.type(), QDBusMessage::ReplyMessage) << id.errorMessage().toStdString();
    EXPECT_EQ(id.arguments().value(0).value<QDBusVariant>().variant().toString(), "kova.clock");

    // A primary click on the clock, where the tray says it was.
    QList<QPointF> cpuClicks, clockClicks;
    QObject::connect(cpu.get(), &StatusItem::activated, [&](QPointF at) { cpuClicks << at; });
    QObject::connect(clock.get(), &StatusItem::activated, [&](QPointF at) { clockClicks << at; });
    QDBusMessage click = QDBusMessage::createMethodCall(static_cast<LinuxStatusItem*>(clock.get())->published()->serviceName(),
                                                        "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    click << 300 << 20;
    reader.asyncCall(click);
    for (int i = 0; i < 200 && clockClicks.isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(clockClicks, QList<QPointF>{QPointF(300, 20)});
    EXPECT_TRUE(cpuClicks.isEmpty());
}

#include "LinuxStatusItemsDBusTest.moc"
