// The monitors of a fixture DRM tree with emulated buses, as plugs and unplugs reach them
// through udev's notice: which monitor each controller shows and writes, and which ports
// each display ID names.
#include "app/core/Localization.h"
#include "app/diagnostics/DumpCommand.h"
#include "app/monitors/MonitorController.h"
#include "app/settings/panes/MonitorsSettings.h"
#include "fixtures/EdidBuilder.h"
#include "fixtures/KernelDesktop.h"
#include "fixtures/StartedTask.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kov;
using kov::test::DrmTree;
using kov::test::KernelDesktop;

namespace {

const QByteArray kPortsTwin = test::edidOf("GSM", "LG HDR 4K", 0x7707, 0);
const QByteArray kPortsLG = test::edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1);
const QByteArray kPortsDell = test::edidOf("DEL", "DELL U2720Q", 0xa0f1, 3);
const QString kTwinKey = QStringLiteral("1E6D-7707-0");
const QString kTwinKey2 = QStringLiteral("1E6D-7707-0#2");

qint64 portsBrightness(const MonitorController& c)
{
    return c.values().contains(Control::Brightness) ? c.values().value(Control::Brightness).current : -1;
}


// Twins A (99) on DP-1 and B (40) on DP-2. A is unplugged: B's controller takes A's bare
// key, and shows and steps from B's own value, read from B, never from A's.
void unplugATwin(bool udev)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(kPortsTwin).withChild("i2c-5").withId(95),
                        DrmTree::connector("card0-DP-2").withEdid(kPortsTwin).withChild("i2c-6").withId(97),
                        DrmTree::connector("card0-DP-3").withStatus("disconnected").withChild("i2c-7").withId(99)});
    if (udev) {
        ASSERT_TRUE(desk.followUdev());
    }
    desk.monitor(5)->setValue(0x10, 99, 100);
    desk.monitor(6)->setValue(0x10, 40, 100);
    desk.store.update(kTwinKey, true, [](MonitorSettings& s) { s.brightness = 99; });
    desk.store.update(kTwinKey2, true, [](MonitorSettings& s) { s.brightness = 40; });
    desk.start();
    ASSERT_TRUE(desk.controller(kTwinKey) && desk.controller(kTwinKey2));
    EXPECT_EQ(portsBrightness(*desk.controller(kTwinKey)), 99);
    EXPECT_EQ(portsBrightness(*desk.controller(kTwinKey2)), 40);
    const quint32 portB = desk.controller(kTwinKey2)->monitor().displayID;
    desk.monitor(5)->clearLog();
    desk.monitor(6)->clearLog();

    desk.replug(QStringLiteral("card0-DP-1"), "disconnected", {});
    ASSERT_EQ(desk.manager->controllers().size(), 1);
    const MonitorControllerPtr c = desk.controller(kTwinKey);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->monitor().displayID, portB);
    // Nothing of A is shown while B is read.
    EXPECT_NE(portsBrightness(*c), 99);
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(portsBrightness(*c), 40);
    EXPECT_EQ(desk.reads(6, 0x10), 1);
    EXPECT_EQ(desk.monitor(5)->messages().size(), 0);

    // One step down (a key, or the Left key on the slider) goes from B's value, to B.
    const auto stepped = test::startTask(c->step(Control::Brightness, false, false));
    ASSERT_TRUE(KernelDesktop::waitFor([&] { return stepped->done && !desk.writes(6).isEmpty(); }));
    desk.settle();
    const QList<QPair<quint8, qint64>> oneWrite{{0x10, 34}};
    EXPECT_EQ(desk.writes(6), oneWrite);
    EXPECT_EQ(desk.monitor(6)->value(0x10)->current, 34);
    EXPECT_TRUE(desk.monitor(5)->messages().isEmpty());
    // What is saved under the bare key stays A's.
    EXPECT_EQ(desk.store.settings(kTwinKey, true).brightness, 99);

    // Another monitor's arrival brings the connect actions: B is sent none of A's levels.
    desk.replug(QStringLiteral("card0-DP-3"), "connected", kPortsDell);
    desk.clock.advance(3000);
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(desk.manager->controllers().size(), 2);
    EXPECT_EQ(desk.writes(6), oneWrite);
    EXPECT_EQ(portsBrightness(*c), 34);

    // A comes back: its card reads A again; after the connect actions each monitor stands at
    // its own saved level (B's, under its own key again, is the one it had beside A).
    desk.monitor(6)->clearLog();
    desk.replug(QStringLiteral("card0-DP-1"), "connected", kPortsTwin);
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.controller(kTwinKey) && desk.controller(kTwinKey2));
    EXPECT_EQ(portsBrightness(*desk.controller(kTwinKey)), 99);
    EXPECT_TRUE(desk.writes(5).isEmpty());
    desk.clock.advance(3000);
    ASSERT_TRUE(KernelDesktop::waitFor([&] { return !desk.writes(6).isEmpty(); }));
    ASSERT_TRUE(desk.settle());
    EXPECT_TRUE(desk.writes(5).isEmpty()) << "A is at its saved level already";
    EXPECT_EQ(desk.writes(6), (QList<QPair<quint8, qint64>>{{0x10, 40}}));
    EXPECT_EQ(desk.monitor(5)->value(0x10)->current, 99);
}

} // namespace

TEST(MonitorsOnKernelPorts, AnUnpluggedTwinsValuesNeverReachItsNeighbour)
{
    unplugATwin(false);
}

namespace {
const char* kNetnsFlag = "KOVANTRI_DRM_UDEV_NETNS";
} // namespace

// Run by the test below in a private network namespace, where udevd's messages can be made
// up: the same unplug, told by a real udev notice on a netlink socket.
TEST(MonitorsOnKernelPortsNetlink, DISABLED_InsideNamespace)
{
    if (qgetenv(kNetnsFlag) != "1")
        GTEST_SKIP() << "runs only inside a private network namespace";
    ASSERT_TRUE(test::UdevAnnouncer::inPrivateNamespace()) << "not a private namespace";
    unplugATwin(true);
}

TEST(MonitorsOnKernelPortsNetlink, AnUnpluggedTwinToldByUdev)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n); the same unplug is covered "
                        "by AnUnpluggedTwinsValuesNeverReachItsNeighbour";
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "network namespaces are not available here: " << probe.readAllStandardError().toStdString();
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kNetnsFlag), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=MonitorsOnKernelPortsNetlink.DISABLED_InsideNamespace")});
    ASSERT_TRUE(inner.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}


// A write still going out to A when A leaves is not followed by later values on A's bus:
// the next value is B's, on B's bus.
TEST(MonitorsOnKernelPorts, AWriteUnderWayStaysWithItsMonitor)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(kPortsTwin).withChild("i2c-5"),
                        DrmTree::connector("card0-DP-2").withEdid(kPortsTwin).withChild("i2c-6")});
    desk.monitor(6)->setValue(0x10, 40, 100);
    desk.start();
    const MonitorControllerPtr c = desk.controller(kTwinKey);
    ASSERT_TRUE(c);
    desk.monitor(5)->clearLog();
    desk.monitor(6)->clearLog();
    c->set(Control::Brightness, 70, false);
    desk.replug(QStringLiteral("card0-DP-1"), "disconnected", {});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(portsBrightness(*c), 40);
    c->set(Control::Brightness, 20, false);
    ASSERT_TRUE(KernelDesktop::waitFor([&] { return !desk.writes(6).isEmpty(); }));
    desk.settle();
    const QList<QPair<quint8, qint64>> toB{{0x10, 20}};
    EXPECT_EQ(desk.writes(6), toB);
    for (const auto& w : desk.writes(5))
        EXPECT_EQ(w.second, 70) << "only the value set for A goes to A";
}

// Two cards each with a connector the kernel numbers 95 (and ports without a number): one
// display ID per port, the same on every scan, and every lookup by ID finds its own port;
// each monitor's writes reach its own bus.
TEST(MonitorsOnKernelPorts, EachPortHasItsOwnDisplayIdOnEveryCard)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(kPortsLG).withChild("i2c-7").withId(95),
                        DrmTree::connector("card1-DP-1").withEdid(kPortsDell).withChild("i2c-9").withId(95),
                        DrmTree::connector("card0-HDMI-A-1").withEdid(kPortsTwin).withChild("i2c-3"),
                        DrmTree::connector("card1-HDMI-A-1").withEdid(kPortsTwin).withChild("i2c-4")});
    desk.start();
    ASSERT_EQ(desk.manager->controllers().size(), 4);
    QMap<QString, quint32> idOf; // by connector
    for (const auto& c : desk.manager->controllers())
        idOf.insert(desk.displays->connectorOf(c->monitor().displayID), c->monitor().displayID);
    EXPECT_EQ(idOf.keys(), QStringList({"card0-DP-1", "card0-HDMI-A-1", "card1-DP-1", "card1-HDMI-A-1"}));
    const auto ids = idOf.values();
    EXPECT_EQ(QSet<quint32>(ids.begin(), ids.end()).size(), 4);

    // A rescan after a change elsewhere gives every port the same ID.
    desk.replug(QStringLiteral("card0-HDMI-A-1"), "disconnected", {});
    desk.replug(QStringLiteral("card0-HDMI-A-1"), "connected", kPortsTwin);
    ASSERT_TRUE(desk.settle());
    for (const DisplayInfo& d : desk.displays->online())
        EXPECT_EQ(d.id, idOf.value(d.connector)) << d.connector.toStdString();

    for (auto [key, bus, other] : {std::tuple{"1E6D-5B09-1", 7, 9}, std::tuple{"10AC-A0F1-3", 9, 7}}) {
        desk.monitor(7)->clearLog();
        desk.monitor(9)->clearLog();
        const MonitorControllerPtr c = desk.controller(QString::fromLatin1(key));
        ASSERT_TRUE(c) << key;
        c->set(Control::Brightness, 12, false);
        ASSERT_TRUE(KernelDesktop::waitFor([&] { return !desk.writes(bus).isEmpty(); })) << key;
        EXPECT_TRUE(desk.writes(other).isEmpty()) << key;
    }
}

TEST(MonitorsOnKernelPorts, DisplayIdsOfPorts)
{
    using drm::connectorDisplayId;
    const struct {
        const char* what;
        quint32 a, b;
        bool same;
    } cases[] = {
        {"the same kernel number on two cards", connectorDisplayId("card0-DP-1", 95, 0), connectorDisplayId("card1-DP-1", 95, 0), false},
        {"two kernel numbers on one card", connectorDisplayId("card0-DP-1", 95, 0), connectorDisplayId("card0-DP-2", 97, 1), false},
        {"no kernel number: the place on each card", connectorDisplayId("card0-DP-1", {}, 0), connectorDisplayId("card1-DP-1", {}, 0), false},
        {"a kernel number out of range counts as none", connectorDisplayId("card0-DP-1", {}, 0), connectorDisplayId("card0-DP-2", 0x8000, 0), true},
        {"the same port and number again", connectorDisplayId("card2-HDMI-A-1", 33, 4), connectorDisplayId("card2-HDMI-A-1", 33, 7), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << c.what;
        // Never an X resource ID (those stay below bit 29).
        EXPECT_GE(c.a, 0x20000000u) << c.what;
        EXPECT_GE(c.b, 0x20000000u) << c.what;
    }
}

// One "--dump" reads each connector's status and EDID once per reload of the list, however
// many parts ask for the displays in it; udev's notice makes the next reload read again.
TEST(MonitorsOnKernelPorts, OneReadOfTheConnectorsPerReload)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(kPortsLG).withChild("i2c-7"),
                        DrmTree::connector("card0-HDMI-A-1").withEdid(kPortsDell).withDdc("i2c-3")});
    desk.start({QStringLiteral("kovantri"), QStringLiteral("--dump")});
    QCoreApplication::processEvents(); // a turn of its own, as the command's
    const int before = desk.sysfsReads(QStringLiteral("card0-DP-1"));
    QString text;
    {
        QTextStream out(&text);
        const auto run = test::startTask(DumpCommand::dump(*desk.manager, desk.permissions, out));
        ASSERT_TRUE(KernelDesktop::waitFor([&] { return run->done; }));
    }
    EXPECT_TRUE(text.contains(QLatin1String("LG ULTRAFINE"))) << text.toStdString();
    EXPECT_EQ(desk.sysfsReads(QStringLiteral("card0-DP-1")) - before, 2) << "status and EDID, once each";
    EXPECT_EQ(desk.sysfsReads(QStringLiteral("card0-HDMI-A-1")) - before, 2);

    const int beforePlug = desk.sysfsReads(QStringLiteral("card0-DP-1"));
    desk.replug(QStringLiteral("card0-DP-1"), "disconnected", {});
    ASSERT_TRUE(desk.settle());
    EXPECT_EQ(desk.manager->controllers().size(), 1);
    // The notice's own reading and the reload it brings: the reload reads nothing again
    // within the notice's turn.
    EXPECT_LE(desk.sysfsReads(QStringLiteral("card0-DP-1")) - beforePlug, 2);
}

// A monitor that lists DisplayPort 1, HDMI 1 and HDMI 2 but has no picture on HDMI 2 (it
// takes the switch without a word and stays): the menu offers the three, and the card
// shows what the monitor reports after each switch.
TEST(MonitorsOnKernelPorts, TheInputShownIsTheOneTheMonitorReports)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(kPortsDell).withChild("i2c-5")});
    desk.monitor(5)->setCapabilities("(prot(monitor)type(LCD)model(U2720Q)cmds(01 02 03 07 0C E3 F3)"
                                     "vcp(02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(0F 11 12) 62 AA(01 02) "
                                     "AC AE B2 B6 C6 C8 C9 D6(01 04 05) DC(00 02 03 05) DF E0 E1 E2(00 1D 02) F0(00 08))"
                                     "mccs_ver(2.1))");
    desk.monitor(5)->setSwitchableInputs({0x0f, 0x11});
    desk.start();
    const MonitorControllerPtr c = desk.manager->controllers().value(0);
    ASSERT_TRUE(c);
    QStringList offered;
    for (const InputOption& o : c->inputs())
        offered << o.name;
    EXPECT_EQ(offered, QStringList({"DisplayPort 1", "HDMI 1", "HDMI 2"}));
    EXPECT_EQ(c->currentInput(), QStringLiteral("0x0F"));

    for (auto [chosen, shown] : {std::pair{"0x12", "0x0F"}, std::pair{"0x11", "0x11"}}) {
        SCOPED_TRACE(chosen);
        desk.monitor(5)->clearLog();
        const auto run = test::startTask(c->switchInput(QString::fromLatin1(chosen)));
        ASSERT_TRUE(KernelDesktop::waitFor([&] { return run->done; }));
        const QList<QPair<quint8, qint64>> oneSwitch{{0x60, QString::fromLatin1(chosen).mid(2).toLongLong(nullptr, 16)}};
        EXPECT_EQ(desk.writes(5), oneSwitch);
        EXPECT_EQ(desk.reads(5, 0x60), 1) << "read back once";
        EXPECT_EQ(c->currentInput(), QString::fromLatin1(shown));
    }
}

// Nothing of the windowing system tells a mode here: the monitor's own preferred one from
// its EDID is shown in its details.
TEST(MonitorsOnKernelPorts, WithoutAWindowingModeTheEdidsModeIsShown)
{
    // A port no screen of the test's desktop is named after.
    KernelDesktop desk({DrmTree::connector("card0-DP-7").withEdid(kPortsDell).withChild("i2c-5")});
    desk.start();
    const MonitorControllerPtr c = desk.manager->controllers().value(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->monitor().pixelSize, QSizeF(3840, 2160));
    QStringList rows;
    for (const auto& [label, value] : MonitorSettingsView::details(c->monitor(), c->settings()))
        rows << label + ": " + value;
    EXPECT_TRUE(rows.contains("Resolution: 3840 × 2160 @ 60 Hz")) << rows.join(" | ").toStdString();
    // A mode nobody tells is not made up.
    for (const auto& [label, value] : MonitorSettingsView::details(Monitor{}, MonitorSettings{}))
        EXPECT_NE(label, L10n::text("Resolution")) << value.toStdString();
}
