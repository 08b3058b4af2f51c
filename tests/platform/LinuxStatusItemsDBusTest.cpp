#include "platform/linux/LinuxStatusItems.h"
#include "platform/linux/LinuxTrayHost.h"
#include "platform/linux/StatusNotifierExport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QThread>
#include <QDBusVariant>

#include <future>

#include "fixtures/DBusFakes.h"

#include <functional>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::turnUntil;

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
// Values of shapes the protocol does not give, as a faulty program sends them.
struct NumberAndText {
    int number = 0;
    QString text;
};
struct TextOnly {
    QString text;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(NumberAndText)
Q_DECLARE_METATYPE(TextOnly)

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

QDBusArgument& operator<<(QDBusArgument& a, const NumberAndText& v)
{
    a.beginStructure();
    a << v.number << v.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, NumberAndText& v)
{
    a.beginStructure();
    a >> v.number >> v.text;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const TextOnly& v)
{
    a.beginStructure();
    a << v.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, TextOnly& v)
{
    a.beginStructure();
    a >> v.text;
    a.endStructure();
    return a;
}

namespace {

void registerShapes()
{
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<NumberAndText>();
    qDBusRegisterMetaType<TextOnly>();
}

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
    // Registers the object as the session's StatusNotifier watcher, then starts it.
    bool serveAsWatcher()
    {
        if (!m_bus->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
            || !m_bus->registerObject(QStringLiteral("/StatusNotifierWatcher"), m_object,
                                      QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots
                                          | QDBusConnection::ExportAllSignals))
            return false;
        start();
        return true;
    }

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

// Counts the watcher's registration signals as a connection hears them.
class RegistrationCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void registered(const QString&) { ++count; }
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
    registerShapes();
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
    ASSERT_TRUE(watcherBus.serveAsWatcher());

    // Learnt from the bus's own signals, never by asking it on the spot.
    EXPECT_TRUE(turnUntil([&] { return items.canReadOthers(); }));
    int told = 0;
    QObject::connect(&items, &StatusItems::othersChanged, [&] { ++told; });
    items.readOthers();
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 2; }));
    EXPECT_GE(told, 2) << "each answer is told";
    // The one that went away has had its answer (an error) by now too.
    QCoreApplication::processEvents();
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

    // While someone watches, a new registration has the list read again, and the new item
    // asked and told.
    auto* third = new FakeItem;
    third->m_id = "third";
    OnItsOwnBus thirdBus(third, "third-item");
    ASSERT_TRUE(thirdBus.bus().registerObject("/StatusNotifierItem", third, QDBusConnection::ExportAllProperties));
    thirdBus.start();
    items.watchOthers(true);
    told = 0;
    const QString thirdEntry = thirdBus.bus().baseService() + "/StatusNotifierItem";
    QMetaObject::invokeMethod(watcher, [watcher, thirdEntry] {
        watcher->registered << thirdEntry;
        emit watcher->StatusNotifierItemRegistered(thirdEntry);
    });
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 3; }));
    EXPECT_GT(told, 0);
    EXPECT_EQ(items.otherApplications()[2].bundleId, "third");
    items.watchOthers(false);

    // The watcher goes: nothing can be read.
    watcherBus.bus().unregisterService("org.kde.StatusNotifierWatcher");
    EXPECT_TRUE(turnUntil([&] { return !items.canReadOthers(); }));
}

// A panel restart or a session start registers every item at once. Registrations are read
// only while someone watches; a reading of the list asked for while one is out is folded
// into one more, and each item is asked once. Calls are counted where the tray receives them.
TEST(LinuxStatusItems, ABurstOfRegistrationsIsReadOnceAndOnlyWhileWatched)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    constexpr int burst = 200;
    test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(tray.ok());
    QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "burst-reader");
    LinuxStatusItems items(reader);
    // The registrations are counted on the reader's own connection: a signal counted here
    // has reached the reader too.
    RegistrationCounter heard;
    ASSERT_TRUE(reader.connect("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", &heard,
                               SLOT(registered(QString))));
    const auto path = [](int i) { return QString("/item/%1").arg(i); };
    const auto registerBurst = [&](int from) {
        for (int i = from; i < from + burst; ++i)
            tray.registerItem(path(i), {{"Id", QString("item%1").arg(i)}, {"Title", QString("Item %1").arg(i)}});
    };

    // Nobody watches: nothing is read.
    registerBurst(0);
    ASSERT_TRUE(turnUntil([&] { return heard.count == burst; }));
    test::settle(reader, tray.uniqueName());
    EXPECT_EQ(tray.listReadings(), 0);
    EXPECT_EQ(tray.questionsTo(path(0)), 0);
    EXPECT_TRUE(items.otherApplications().isEmpty());

    // The list is read once, and every item asked once.
    items.watchOthers(true);
    items.readOthers();
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == burst; }));
    EXPECT_EQ(tray.listReadings(), 1);
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(tray.questionsTo(path(i)), 1) << i;

    // Watched, a second burst arrives while the list is being read: one more reading takes in
    // all of it, and only the new items are asked.
    tray.holdListReadings(true);
    tray.registerItem(path(burst), {{"Id", "first of the burst"}});
    ASSERT_TRUE(turnUntil([&] { return tray.listReadings() == 2; }));
    registerBurst(burst + 1);
    ASSERT_TRUE(turnUntil([&] { return heard.count == 2 * burst + 1; }));
    test::settle(reader, tray.uniqueName());
    EXPECT_EQ(tray.listReadings(), 2) << "one reading at a time";
    tray.holdListReadings(false);
    ASSERT_TRUE(turnUntil([&] { return tray.listReadings() == 3; }));
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 2 * burst + 1; }));
    EXPECT_EQ(tray.listReadings(), 3);
    for (int i = 0; i <= 2 * burst; ++i)
        ASSERT_EQ(tray.questionsTo(path(i)), 1) << i;

    // No longer watched: registrations are left for the next reading.
    items.watchOthers(false);
    tray.registerItem(path(2 * burst + 1), {{"Id", "late"}});
    ASSERT_TRUE(turnUntil([&] { return heard.count == 2 * burst + 2; }));
    test::settle(reader, tray.uniqueName());
    EXPECT_EQ(tray.listReadings(), 3);
}

// Any program may register an item, with values of any shape. A value is read only in the
// shape the protocol gives; one of another shape is skipped and the item is still listed.
// Pictures that cannot be a tray icon are skipped the same way.
TEST(LinuxStatusItems, ItemValuesOfTheWrongShapeAreSkipped)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    registerShapes();
    auto pixmaps = [](SniPixmaps list) { return QVariant::fromValue(list); };
    SniToolTip tip{"", {solid(8, 0xFF0000FF)}, "Backup finished", "All files are safe"};
    SniPixmap wrongLength = solid(16, 0xFF00FF00);
    wrongLength.data.chop(4);
    // One pixel past the largest side a tray icon may have, either way; thin, so they take no
    // longer to send than any other.
    const auto line = [](int w, int h) { return SniPixmap{w, h, QByteArray(qsizetype(w) * h * 4, char(0xFF))}; };
    const SniPixmap tooWide = line(1025, 1);
    const SniPixmap tooTall = line(1, 1025);
    // A hostile picture: larger than a tray icon on both sides, of the right length for its
    // size (megabytes; the benchmark sends 16 MiB).
    const SniPixmap huge = line(1100, 1100);
    struct Case {
        const char* name;
        const char* property;
        QVariant value;
        QSize icon;          // invalid: no picture
        QString description; // what the tool tip gave
    };
    const std::vector<Case> cases = {
        {"fine", "ToolTip", QVariant::fromValue(tip), {}, "Backup finished"},
        {"toolTipNumberAndText", "ToolTip", QVariant::fromValue(NumberAndText{3, "x"}), {}, {}},
        {"toolTipTextOnly", "ToolTip", QVariant::fromValue(TextOnly{"x"}), {}, {}},
        {"toolTipPlainText", "ToolTip", QString("Backup finished"), {}, {}},
        {"toolTipPixmapList", "ToolTip", pixmaps({solid(8, 0xFF0000FF)}), {}, {}},
        {"pixmapsOfNumbers", "IconPixmap", QVariant::fromValue(QList<int>{16, 16, 0}), {}, {}},
        {"onePixmapNotAList", "IconPixmap", QVariant::fromValue(solid(16, 0xFF00FF00)), {}, {}},
        {"pixmapsAsToolTip", "IconPixmap", QVariant::fromValue(tip), {}, {}},
        {"zeroSize", "IconPixmap", pixmaps({SniPixmap{0, 0, {}}}), {}, {}},
        {"negativeSize", "IconPixmap", pixmaps({SniPixmap{-4, 4, QByteArray(64, 0)}}), {}, {}},
        {"wrongLength", "IconPixmap", pixmaps({wrongLength}), {}, {}},
        {"tooWide", "IconPixmap", pixmaps({tooWide}), {}, {}},
        {"tooTall", "IconPixmap", pixmaps({tooTall}), {}, {}},
        {"usableBesideUnusable", "IconPixmap", pixmaps({tooWide, solid(22, 0xFF00FF00), tooTall, wrongLength}), {22, 22}, {}},
        {"usableBesideHuge", "IconPixmap", pixmaps({huge, solid(22, 0xFF00FF00)}), {22, 22}, {}},
        {"hugeInTheToolTip", "ToolTip", QVariant::fromValue(SniToolTip{"", {line(1024, 1024)}, "Backup finished", ""}), {}, "Backup finished"},
        {"idNotText", "Id", 42, {}, {}},
    };

    test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(tray.ok());
    for (const Case& c : cases) {
        QVariantMap properties{{"Id", QString(c.name)}, {"Title", QString("Title of ") + c.name}};
        properties.insert(c.property, c.value);
        tray.addItem(QString("/item/") + c.name, properties);
    }
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shapes-reader");
    LinuxStatusItems items(reader);
    items.readOthers();
    // Generous: the hostile pictures are megabytes to carry over the bus.
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == qsizetype(cases.size()); }, 60000))
        << items.otherApplications().size() << " of " << cases.size() << " listed";
    const QList<StatusApplication> apps = items.otherApplications();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const StatusApplication& app = apps[qsizetype(i)];
        EXPECT_EQ(app.bundleId, QString(c.property) == "Id" ? QString() : QString(c.name));
        EXPECT_EQ(app.localizedName, QString("Title of ") + c.name);
        EXPECT_EQ(app.icon.isNull() ? QSize() : app.icon.size(), c.icon);
        ASSERT_EQ(app.elements.size(), 1);
        EXPECT_EQ(app.elements[0].description, c.description);
    }
}

// A reply to GetAll that is no property map (a text, a map of texts) tells nothing about the
// item: it is left out, like one that went away. Listed first, the two items go once they
// answer so, which shows those answers were read.
TEST(LinuxStatusItems, AnItemWhoseReplyIsNoPropertyMapIsLeftOut)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    using Texts = QMap<QString, QString>;
    qDBusRegisterMetaType<Texts>();
    test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(tray.ok());
    for (const char* id : {"first", "text", "texts", "last"})
        tray.addItem(QString("/item/") + id, {{"Id", QString(id)}, {"Title", QString(id).toUpper()}});
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "not-a-map-reader");
    LinuxStatusItems items(reader);
    items.readOthers();
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 4; }));

    tray.answerGetAllWith("/item/text", QString("Id"));
    tray.answerGetAllWith("/item/texts", QVariant::fromValue(Texts{{"Id", "texts"}, {"Title", "TEXTS"}}));
    items.readOthers();
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 2; }))
        << items.otherApplications().size() << " listed";
    EXPECT_EQ(items.otherApplications()[0].bundleId, "first");
    EXPECT_EQ(items.otherApplications()[1].bundleId, "last");
}

// Items are asked all at once and nothing waits for them: the ones that answer are listed
// while one that never answers is still being asked. The tray answers from this thread, so
// a reader that waited here would hear from nobody.
TEST(LinuxStatusItems, AnItemThatNeverAnswersHoldsUpNothing)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(tray.ok());
    tray.addItem("/item/first", {{"Id", "first"}, {"Title", "First"}});
    for (int i = 0; i < 6; ++i)
        tray.addSilentItem(QString("/item/silent%1").arg(i));
    tray.addItem("/item/last", {{"Id", "last"}, {"Title", "Last"}});
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "silent-reader");
    LinuxStatusItems items(reader);

    items.readOthers();
    EXPECT_TRUE(items.otherApplications().isEmpty()) << "nothing was waited for";
    ASSERT_TRUE(turnUntil([&] { return items.otherApplications().size() == 2 && tray.callsHeld() == 6; }));
    EXPECT_EQ(items.otherApplications()[0].bundleId, "first");
    EXPECT_EQ(items.otherApplications()[1].bundleId, "last");

    // Asked again meanwhile, what is known stays listed until the new answers come. An item
    // whose question is still out is not asked again: the questions to one that hangs do not
    // pile up.
    items.readOthers();
    EXPECT_EQ(items.otherApplications().size(), 2);
    ASSERT_TRUE(turnUntil([&] { return tray.questionsTo("/item/first") == 2 && tray.questionsTo("/item/last") == 2; }));
    EXPECT_EQ(items.otherApplications().size(), 2);
    EXPECT_EQ(tray.callsHeld(), 6);
    EXPECT_EQ(tray.questionsTo("/item/silent0"), 1);
}

// Under a StatusNotifier tray each of our items is an item of its own, with its own Id (its
// place's name) and a title saying what it is, so a tray that keeps settings per item can
// tell them apart; a click on one reaches that item alone.
TEST(LinuxStatusItems, EachOwnItemHasItsOwnIdUnderAStatusNotifierTray)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    auto* watcher = new FakeWatcher;
    OnItsOwnBus watcherBus(watcher, "own-watcher");
    ASSERT_TRUE(watcherBus.serveAsWatcher());

    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "own-reader");
    const LinuxTrayHost host(reader);
    ASSERT_TRUE(turnUntil([&] { return host.recoloursSymbolicIcons(); }));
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
    // Registered without waiting, one after the other.
    ASSERT_TRUE(turnUntil([&] {
        return cpuItem->published()->isRegistered() && static_cast<LinuxStatusItem*>(clock.get())->published()->isRegistered();
    }));

    // Read as any other program's items are, over the bus and without waiting.
    bar.readOthers();
    ASSERT_TRUE(turnUntil([&] { return bar.otherApplications().size() == 2; }));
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

// Counts a signal as a connection hears it over the bus.
class HeardCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void heard() { ++count; }
};

// A change of look that leaves every picture as it was (the network item's two lines, of
// which a tray's square shows only the title) announces no new icon: the tray would fetch
// and draw the same pictures again. Its tool tip still goes out, after it on the same
// connection, so once the tool tip is heard a new icon would have been heard as well.
TEST(LinuxStatusItems, APictureThatStaysTheSameIsNotAnnouncedAgain)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    auto* watcher = new FakeWatcher;
    OnItsOwnBus watcherBus(watcher, "same-watcher");
    ASSERT_TRUE(watcherBus.serveAsWatcher());

    QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "same-reader");
    const LinuxTrayHost host(reader);
    ASSERT_TRUE(turnUntil([&] { return host.recoloursSymbolicIcons(); }));
    LinuxStatusItems bar(reader, &host);
    auto network = bar.add(QStringLiteral("kova.stat.network"), StatusItems::variableLength);
    auto* item = static_cast<LinuxStatusItem*>(network.get());
    ASSERT_TRUE(item->published());
    const QString service = item->published()->serviceName();
    HeardCounter icons, tips;
    const QString iface = QStringLiteral("org.kde.StatusNotifierItem");
    ASSERT_TRUE(reader.connect(service, "/StatusNotifierItem", iface, "NewIcon", &icons, SLOT(heard())));
    ASSERT_TRUE(reader.connect(service, "/StatusNotifierItem", iface, "NewToolTip", &tips, SLOT(heard())));

    const auto twoLines = [](QRgb ink) {
        QImage image(60, 21, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setPixel(10, 5, ink);
        return image;
    };
    StatusItemLook look;
    look.name = QStringLiteral("Network");
    look.title = QStringLiteral("\u2193 3 KB/s");
    look.image = twoLines(qRgba(0, 0, 0, 255));
    look.imagePosition = StatusItemLook::ImagePosition::Only;
    look.templateImage = true;
    look.toolTip = QStringLiteral("Network: \u2191 1 KB/s  \u2193 3 KB/s");
    network->setLook(look);
    ASSERT_TRUE(turnUntil([&] { return icons.count == 1 && tips.count == 1; }));

    struct Case {
        const char* what;
        QString title;
        QRgb ink;
        int icons;
    };
    const Case cases[] = {
        {"the sent rate changed, which the square does not show", look.title, qRgba(0, 0, 0, 128), 0},
        {"the received rate changed, which it shows", QStringLiteral("\u2193 9 KB/s"), qRgba(0, 0, 0, 128), 1},
    };
    int tip = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int iconsBefore = icons.count;
        const int tipsBefore = tips.count;
        look.title = c.title;
        look.image = twoLines(c.ink);
        look.toolTip = QStringLiteral("Network: %1").arg(++tip);
        network->setLook(look);
        ASSERT_TRUE(turnUntil([&] { return tips.count == tipsBefore + 1; }));
        if (c.icons > 0) {
            ASSERT_TRUE(turnUntil([&] { return icons.count == iconsBefore + c.icons; }));
        }
        EXPECT_EQ(icons.count, iconsBefore + c.icons);
    }
}

#include "LinuxStatusItemsDBusTest.moc"

// Our items go to the tray in the order they were made, one registration after the other
// (registrations sent at once over the items' own connections reach a tray in any order),
// and again in that order when the tray starts again, so spacers stay between the items
// they part. Made before the tray has answered, they wait for it. A watcher that holds the
// name and never answers gets no item and holds up nothing.
TEST(LinuxStatusItems, OwnItemsRegisterInTheirOrderAgainAfterATrayRestartAndNeverWithASilentTray)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-dbus.sh";
    const QStringList names{"kova.clock", "kova.spacer.0", "kova.stat.cpu", "kova.spacer.1", "kova.stat.memory"};
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "order-reader");
    {
        test::SilentService silent(address, QStringLiteral("org.kde.StatusNotifierWatcher"));
        ASSERT_TRUE(silent.ok());
        const LinuxTrayHost host(reader);
        LinuxStatusItems bar(reader, &host);
        std::vector<std::unique_ptr<StatusItem>> items;
        for (const QString& name : names)
            items.push_back(bar.add(name, StatusItems::variableLength));
        ASSERT_TRUE(turnUntil([&] { return silent.callsHeld() >= 1; })) << "the watcher was asked";
        EXPECT_FALSE(host.known());
        for (const auto& item : items)
            EXPECT_FALSE(static_cast<LinuxStatusItem*>(item.get())->published());
        EXPECT_EQ(silent.callsHeld(), 1) << "only the tray's kind was asked";
    }

    auto watcher = std::make_unique<test::FakeStatusNotifierWatcher>(address, true);
    ASSERT_TRUE(watcher->ok());
    const LinuxTrayHost host(reader);
    LinuxStatusItems bar(reader, &host);
    std::vector<std::unique_ptr<StatusItem>> items;
    for (const QString& name : names)
        items.push_back(bar.add(name, StatusItems::variableLength));
    QStringList services;
    ASSERT_TRUE(turnUntil([&] {
        services.clear();
        for (const auto& item : items) {
            if (const StatusNotifierExport* published = static_cast<LinuxStatusItem*>(item.get())->published())
                services << published->serviceName();
        }
        return services.size() == names.size() && watcher->items() == services;
    })) << watcher->items().join(' ').toStdString();

    // The tray starts again: the new watcher hears of every item again, in the same order.
    watcher.reset();
    watcher = std::make_unique<test::FakeStatusNotifierWatcher>(address, true);
    ASSERT_TRUE(watcher->ok());
    EXPECT_TRUE(turnUntil([&] { return watcher->items() == services; }, 10000)) << watcher->items().join(' ').toStdString();
}
