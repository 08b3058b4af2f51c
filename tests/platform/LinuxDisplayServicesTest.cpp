#include "fixtures/DrmTree.h"
#include "fixtures/EdidBuilder.h"
#include "platform/Edid.h"
#include "platform/linux/LinuxDisplayServices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kov {
namespace {

using test::buildEdid;
using test::DrmTree;
using test::EdidFields;

EdidFields monitor(const char* name, quint16 product, quint32 serial)
{
    EdidFields s;
    s.name = name;
    s.product = product;
    s.serial = serial;
    return s;
}

TEST(LinuxDisplayServices, ScansConnectedExternalConnectorsWithABus)
{
    DrmTree tree;
    const QByteArray dp = buildEdid(monitor("LG ULTRAFINE", 0x5b09, 1));
    const QByteArray hdmi = buildEdid(monitor("LG TV", 0xc0de, 2));
    EdidFields dellFields = monitor("DELL U2720Q", 0xa0f1, 3);
    dellFields.manufacturer = "DEL";
    dellFields.hdrEotf.reset();
    const QByteArray dell = buildEdid(dellFields);
    tree.add(DrmTree::connector("card0-DP-1").withEdid(dp).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-HDMI-A-1").withEdid(hdmi).withDdc("i2c-3"));
    tree.add(DrmTree::connector("card0-eDP-1").withEdid(dp).withChild("i2c-2"));
    tree.add(DrmTree::connector("card0-DP-2").withStatus("disconnected").withChild("i2c-8"));
    tree.add(DrmTree::connector("card1-DP-3").withEdid(dp));
    // Counted as numbers: DP-10 comes after DP-1 and DP-2.
    tree.add(DrmTree::connector("card0-DP-10").withEdid(dell).withChild("i2c-12"));

    LinuxDisplayServices services(tree.root(), tree.devRoot());
    EXPECT_TRUE(services.problem().isEmpty());
    const auto entries = services.scan();
    ASSERT_EQ(entries.size(), 3);

    const QString names[] = {QStringLiteral("/i2c-7"), QStringLiteral("/i2c-12"), QStringLiteral("/i2c-3")};
    const QByteArray edids[] = {dp, dell, hdmi};
    const QString connectors[] = {QStringLiteral("card0-DP-1"), QStringLiteral("card0-DP-10"),
                                  QStringLiteral("card0-HDMI-A-1")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(entries[i].bus);
        EXPECT_EQ(entries[i].bus->name(), tree.devRoot() + names[i]);
        EXPECT_EQ(entries[i].connector, connectors[i]);
        EXPECT_EQ(entries[i].edidUUID, edid::uuid(edids[i]));
        ASSERT_TRUE(entries[i].attributes);
    }

    const QVariantMap attributes = *entries[0].attributes;
    const QVariantMap product = attributes.value(QStringLiteral("ProductAttributes")).toMap();
    EXPECT_EQ(product.value(QStringLiteral("ProductName")), QStringLiteral("LG ULTRAFINE"));
    EXPECT_EQ(product.value(QStringLiteral("ManufacturerID")), QStringLiteral("GSM"));
    EXPECT_EQ(product.value(QStringLiteral("LegacyManufacturerID")), qlonglong(edid::decodeIds(dp).vendor));
    EXPECT_EQ(product.value(QStringLiteral("LegacyManufacturerID")), qlonglong(7789));
    EXPECT_EQ(product.value(QStringLiteral("ProductID")), qlonglong(0x5b09));
    EXPECT_EQ(product.value(QStringLiteral("SerialNumber")), qlonglong(1));
    EXPECT_EQ(product.value(QStringLiteral("YearOfManufacture")), qlonglong(2021));
    EXPECT_EQ(product.value(QStringLiteral("WeekOfManufacture")), qlonglong(12));
    EXPECT_EQ(attributes.value(QStringLiteral("MaximumRefreshRate")), qlonglong(60));
    EXPECT_EQ(attributes.value(QStringLiteral("SupportsPQEOTF")), qlonglong(1));

    const QVariantMap dellAttributes = *entries[1].attributes;
    EXPECT_EQ(dellAttributes.value(QStringLiteral("ProductAttributes")).toMap().value(QStringLiteral("ManufacturerID")),
              QStringLiteral("DEL"));
    EXPECT_EQ(dellAttributes.value(QStringLiteral("SupportsPQEOTF")), qlonglong(0));

    // The same tree scanned again gives the same identities.
    const auto again = services.scan();
    ASSERT_EQ(again.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(again[i].edidUUID, entries[i].edidUUID);
}

TEST(LinuxDisplayServices, BusAndIdentityEdges)
{
    DrmTree tree;
    QByteArray corrupt = buildEdid();
    corrupt[30] = char(corrupt[30] ^ 0xff);
    // The "ddc" link wins over a child adapter.
    tree.add(DrmTree::connector("card0-DP-1").withEdid(buildEdid()).withChild("i2c-9").withDdc("i2c-4"));
    // Without an EDID (or with a broken one) the port still has its channel, but no identity.
    tree.add(DrmTree::connector("card0-DP-2").withChild("i2c-5"));
    tree.add(DrmTree::connector("card0-DP-3").withEdid(corrupt).withChild("i2c-6"));
    // Neither a number after "i2c-" nor a clean one: no bus.
    tree.add(DrmTree::connector("card0-DP-4").withEdid(buildEdid()).withChild("i2c-x1"));
    tree.add(DrmTree::connector("card0-LVDS-1").withEdid(buildEdid()).withChild("i2c-1"));
    tree.add(DrmTree::connector("card0-DSI-1").withEdid(buildEdid()).withChild("i2c-0"));
    tree.add(DrmTree::connector("card0-DP-5").withStatus("unknown").withChild("i2c-10"));

    const auto entries = LinuxDisplayServices(tree.root(), tree.devRoot()).scan();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].bus->name(), tree.devRoot() + QStringLiteral("/i2c-4"));
    EXPECT_TRUE(entries[0].attributes);
    EXPECT_EQ(entries[1].bus->name(), tree.devRoot() + QStringLiteral("/i2c-5"));
    EXPECT_FALSE(entries[1].edidUUID);
    EXPECT_FALSE(entries[1].attributes);
    EXPECT_EQ(entries[2].bus->name(), tree.devRoot() + QStringLiteral("/i2c-6"));
    EXPECT_FALSE(entries[2].edidUUID);
    EXPECT_FALSE(entries[2].attributes);
    // No i2c-dev nodes in the fixture: the buses say why they cannot work.
    EXPECT_FALSE(entries[0].bus->problem().isEmpty());
}

// An iGPU and a dGPU each have a DP-1: each bus stays with its own card's port and the EDID
// read from that same port, with or without a bus on the other card.
TEST(LinuxDisplayServices, TwoCardsWithTheSamePortNames)
{
    const QByteArray dell = buildEdid(monitor("DELL U2720Q", 0xa0f1, 3));
    const QByteArray lg = buildEdid(monitor("LG ULTRAGEAR", 0x5b09, 1));
    const struct {
        const char* what;
        const char* card0Bus; // "" for none
        const char* card1Bus;
    } cases[] = {
        {"the bus on the second card's port", "", "i2c-9"},
        {"the bus on the first card's port", "i2c-3", ""},
        {"a bus on both", "i2c-3", "i2c-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DrmTree tree;
        auto card0 = DrmTree::connector("card0-DP-1").withEdid(dell);
        auto card1 = DrmTree::connector("card1-DP-1").withEdid(lg);
        if (*c.card0Bus)
            card0.withDdc(c.card0Bus);
        if (*c.card1Bus)
            card1.withChild(c.card1Bus);
        tree.add(card0);
        tree.add(card1);
        QStringList got;
        for (const auto& e : LinuxDisplayServices(tree.root(), tree.devRoot()).scan()) {
            const QVariantMap product = e.attributes.value_or(QVariantMap{}).value("ProductAttributes").toMap();
            got << e.connector + "@" + e.bus->name().section('/', -1) + "=" + product.value("ProductName").toString();
        }
        QStringList expected;
        if (*c.card0Bus)
            expected << QStringLiteral("card0-DP-1@%1=DELL U2720Q").arg(c.card0Bus);
        if (*c.card1Bus)
            expected << QStringLiteral("card1-DP-1@%1=LG ULTRAGEAR").arg(c.card1Bus);
        EXPECT_EQ(got, expected);
    }
}

// Nothing read at start may wait: a FIFO in place of a connector's "edid" or "status" is
// passed over (as unreadable), never opened to wait for a writer. Should the scan wait
// anyway, a guard thread opens the FIFOs' other ends after a minute, so the test ends and
// fails instead of hanging.
TEST(LinuxDisplayServices, AFifoInAConnectorFolderNeverBlocks)
{
    DrmTree tree;
    const QByteArray dell = buildEdid(monitor("DELL U2720Q", 0xa0f1, 3));
    tree.add(DrmTree::connector("card0-DP-1").withEdid(dell).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-DP-2").withEdid(dell).withChild("i2c-8"));
    tree.add(DrmTree::connector("card0-DP-3").withEdid(dell).withChild("i2c-9"));
    const QStringList fifos = {tree.connectorPath("card0-DP-1") + "/edid", tree.connectorPath("card0-DP-2") + "/status"};
    for (const QString& fifo : fifos) {
        ASSERT_TRUE(QFile::remove(fifo));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool guardOpened = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, std::chrono::minutes(1), [&] { return finished; }))
            return;
        guardOpened = true;
        // Each open of a FIFO waiting for a writer gets one, until the scan is through.
        do {
            for (const QString& fifo : fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        } while (!done.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; }));
    });
    const auto entries = LinuxDisplayServices(tree.root(), tree.devRoot()).scan();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    guard.join();

    EXPECT_FALSE(guardOpened) << "the scan waited on a FIFO";
    // The port whose EDID is a FIFO keeps its bus, without an identity; the one whose status
    // is a FIFO is not known to be connected.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].connector, "card0-DP-1");
    EXPECT_FALSE(entries[0].attributes);
    EXPECT_EQ(entries[1].connector, "card0-DP-3");
    EXPECT_TRUE(entries[1].attributes);
}

// Only regular files are read: a character device in place of a connector's "edid" is not,
// even one that has a whole EDID ready to give (the far end of a terminal the test wrote it
// into).
TEST(LinuxDisplayServices, ACharacterDeviceInAConnectorFolderIsNotRead)
{
    DrmTree tree;
    const QByteArray dell = buildEdid(monitor("DELL U2720Q", 0xa0f1, 3));
    tree.add(DrmTree::connector("card0-DP-1").withEdid(dell).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-DP-2").withEdid(dell).withChild("i2c-8"));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << "no terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray terminal = ::ptsname(master);
    const int far = ::open(terminal.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);
    struct termios raw {};
    ASSERT_EQ(::tcgetattr(far, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(far, TCSANOW, &raw), 0);
    ASSERT_EQ(::write(master, dell.constData(), size_t(dell.size())), dell.size());
    // The EDID waits at the terminal's end, to be read by whoever opens it.
    pollfd ready{far, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    const QString edid = tree.connectorPath("card0-DP-1") + "/edid";
    ASSERT_TRUE(QFile::remove(edid));
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(terminal), edid));

    const auto entries = LinuxDisplayServices(tree.root(), tree.devRoot()).scan();
    ::close(far);
    ::close(master);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].connector, "card0-DP-1");
    EXPECT_FALSE(entries[0].attributes) << "the terminal was read";
    EXPECT_TRUE(entries[1].attributes);
}

// What the DDC layer learns about a bus (its monitor's pace) belongs to the bus object: a
// rescan hands out the same object while it is in use, and a new one once it is not.
TEST(LinuxDisplayServices, RescanKeepsTheBusObjectsInUse)
{
    DrmTree tree;
    tree.add(DrmTree::connector("card0-DP-1").withEdid(buildEdid()).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-DP-2").withEdid(buildEdid(monitor("OTHER", 0x1234, 9))).withChild("i2c-8"));
    LinuxDisplayServices services(tree.root(), tree.devRoot());
    std::shared_ptr<I2cBus> kept;
    std::weak_ptr<I2cBus> dropped;
    {
        const auto first = services.scan();
        const auto again = services.scan();
        ASSERT_EQ(first.size(), 2);
        ASSERT_EQ(again.size(), 2);
        EXPECT_EQ(again[0].bus, first[0].bus);
        EXPECT_EQ(again[1].bus, first[1].bus);
        EXPECT_NE(again[0].bus, again[1].bus);
        kept = first[0].bus;
        dropped = first[1].bus;
    }
    EXPECT_TRUE(dropped.expired()); // nothing holds it: closed
    const auto later = services.scan();
    ASSERT_EQ(later.size(), 2);
    EXPECT_EQ(later[0].bus, kept);
    EXPECT_EQ(later[1].bus->name(), tree.devRoot() + QStringLiteral("/i2c-8"));
}

TEST(LinuxDisplayServices, MissingRootIsAProblemNotACrash)
{
    LinuxDisplayServices services(QStringLiteral("/nonexistent/drm"), QStringLiteral("/nonexistent/dev"));
    EXPECT_TRUE(services.scan().isEmpty());
    EXPECT_FALSE(services.problem().isEmpty());
}

TEST(LinuxDisplayServices, NamesOfBusesAndConnectors)
{
    const struct {
        const char* name;
        std::optional<int> number;
    } buses[] = {{"i2c-0", 0},       {"i2c-17", 17},   {"i2c-", std::nullopt}, {"i2c-1a", std::nullopt},
                 {"i2c--1", std::nullopt}, {"i2c-+1", std::nullopt}, {"i2c-1234567", std::nullopt},
                 {"I2C-1", std::nullopt}, {"xi2c-1", std::nullopt}};
    for (const auto& b : buses)
        EXPECT_EQ(LinuxDisplayServices::busNumber(QString::fromLatin1(b.name)), b.number) << b.name;

    for (const char* internal : {"card0-eDP-1", "card1-LVDS-1", "card0-DSI-2"})
        EXPECT_TRUE(LinuxDisplayServices::isInternalConnector(QString::fromLatin1(internal))) << internal;
    for (const char* external : {"card0-DP-1", "card0-HDMI-A-1", "card0-DVI-D-1", "card0-VGA-1", "card0-Virtual-1"})
        EXPECT_FALSE(LinuxDisplayServices::isInternalConnector(QString::fromLatin1(external))) << external;
}

} // namespace
} // namespace kov
