// What start-up asks of a network monitor: each value once, however many parts of the app
// want the monitor read at the same moment.
#include "app/core/Async.h"
#include "app/diagnostics/DumpCommand.h"
#include "app/menu/MenuView.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/monitors/webos/WebOSBackend.h"
#include "fixtures/FakeWebOSTv.h"
#include "fixtures/EmulatedDdcDesktop.h"
#include "menu/SimMenuRig.h"
#include "platform/Defaults.h"
#include "platform/sim/MemoryCredentials.h"
#include "platform/sim/SimMccsMonitor.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonObject>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace kov;
using DumpCommand::Option;
using kov::test::FakeWebOSTv;

namespace {

// The LG monitor is driven over the network, by a client of the fake monitor.
class FakeMonitorBackends final : public BackendFactory {
public:
    FakeMonitorBackends(WebOSClient::Services services, quint16 port) : m_services(services), m_port(port) {}
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost)
            return nullptr;
        return std::make_shared<WebOSBackend>(std::make_unique<WebOSClient>(*s.networkHost, m_services, m_port));
    }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return true; }

private:
    WebOSClient::Services m_services;
    quint16 m_port;
};

// The start of the program on a desktop with one LG monitor assigned to the fake one.
struct StartupRig {
    VirtualClock clock; // the connect actions, three seconds on, never come
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    SimPermissions permissions;
    SimDisplays displays;
    SimUsbHubs hubs;
    SettingsStore store{defaults};
    FakeWebOSTv tv;
    Platform platform;
    std::unique_ptr<DisplayManager> manager;

    explicit StartupRig(const QStringList& arguments)
    {
        EXPECT_TRUE(tv.listen());
        tv.knownKeys << tv.clientKey;
        credentials.write(WebOSClient::credentialKind(), "127.0.0.1", Credential{tv.clientKey, {}});
        DisplayInfo lg;
        lg.id = 2;
        lg.vendor = 7789;
        lg.model = 23305;
        lg.screenName = "HDMI-1";
        displays.setDisplays({lg});
        store.update(monitorKey(7789, 23305, 0), true, [](MonitorSettings& s) {
            s.control = ControlKind::Webos;
            s.networkKind = ControlKind::Webos;
            s.networkHost = "127.0.0.1";
        });
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        StartupServices s = StartupServices::empty();
        s.monitorList = std::make_shared<MonitorList>(
            displays, [] { return QList<AVServiceEntry>{}; }, store,
            std::make_shared<FakeMonitorBackends>(WebOSClient::Services{&clock, &defaults, &credentials}, tv.port()));
        manager = std::make_unique<DisplayManager>(platform, s, arguments);
    }

    // How often the monitor was asked each thing.
    QMap<QString, int> requestsPerUri() const
    {
        QMap<QString, int> out;
        for (const QJsonObject& m : tv.messages()) {
            if (m.value("type").toString() == "request")
                ++out[m.value("uri").toString()];
        }
        return out;
    }
};

QCoro::Task<> dumpTo(DisplayManager& manager, const Permissions& permissions, QString* text)
{
    QTextStream out(text);
    co_await DumpCommand::dump(manager, permissions, out);
}

} // namespace

// Only the window mode and the demo recorder show the panel; a panel of the printing
// modes would read every monitor a second time, behind the command's back.
TEST(StartupRequests, OnlyTheWindowModesBuildThePanel)
{
    for (Option o : {Option::Discover, Option::Assign, Option::Identify, Option::Window, Option::RecordDemo,
                     Option::WebosSet, Option::WebosButton, Option::WebosRaw, Option::WebosGet, Option::Dump})
        EXPECT_EQ(DumpCommand::showsPanel(o), o == Option::Window || o == Option::RecordDemo)
            << DumpCommand::optionName(o).toStdString();
}

// "--dump" as the program runs it: no panel, one reading, each value asked for once.
TEST(StartupRequests, DumpAsksForEachValueOnce)
{
    StartupRig rig({"kovantri", "--dump"});
    ASSERT_FALSE(DumpCommand::showsPanel(Option::Dump));
    ASSERT_EQ(rig.manager->controllers().size(), 1);
    QString printed;
    auto done = std::make_shared<bool>(false);
    spawn([](DisplayManager& m, const Permissions& p, QString* t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await dumpTo(m, p, t);
        *d = true;
    }(*rig.manager, rig.permissions, &printed, done));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 15000));
    EXPECT_TRUE(printed.contains("vezérlés=webos")) << printed.toStdString();
    EXPECT_TRUE(rig.tv.sendsWithoutDelay());

    const QMap<QString, int> asked = rig.requestsPerUri();
    EXPECT_FALSE(asked.isEmpty());
    for (auto it = asked.begin(); it != asked.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

// The window mode: the panel opens (and reads every monitor) while the command line and
// the refresh button ask for the same: they share the panel's reading.
TEST(StartupRequests, PanelAndOtherRefreshesShareOneReading)
{
    StartupRig rig({"kovantri", "--window"});
    ASSERT_TRUE(DumpCommand::showsPanel(Option::Window));
    MenuView panel(*rig.manager, rig.defaults, rig.permissions, nullptr);
    panel.show(); // opening reads every monitor
    auto controller = rig.manager->controllers().value(0);
    ASSERT_TRUE(controller);
    auto done = std::make_shared<int>(0);
    for (int i = 0; i < 2; ++i) {
        spawn([](DisplayManager& m, std::shared_ptr<int> d) -> QCoro::Task<> {
            co_await m.refreshAll();
            ++*d;
        }(*rig.manager, done));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done == 2 && !controller->busy(); }, 15000));
    EXPECT_TRUE(controller->values().contains(Control::Volume));

    const QMap<QString, int> asked = rig.requestsPerUri();
    EXPECT_FALSE(asked.isEmpty());
    for (auto it = asked.begin(); it != asked.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

// "--dump" on the cable: each value asked once, however the monitor answers it. The first
// monitor has no speakers (volume is "unsupported"), the second needs 120 ms for a reply,
// which only the first request learns.
TEST(StartupRequests, DumpAsksEachDdcValueOnce)
{
    test::EmulatedDdcDesktop rig(2, {std::make_shared<VirtualSleeper>(), std::make_shared<VirtualSleeper>()});
    rig.monitor(0)->removeValue(SimMccsMonitor::volumeCode);
    // Both drop a message that comes sooner than 50 ms after the one before.
    rig.monitor(0)->setFaults({.minMessageGapUs = 50'000});
    rig.monitor(1)->setFaults({.minReplyWaitUs = 120'000, .minMessageGapUs = 50'000});
    ASSERT_EQ(rig.manager->controllers().size(), 2);
    QString printed;
    auto done = std::make_shared<bool>(false);
    spawn([](DisplayManager& m, const Permissions& p, QString* t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await dumpTo(m, p, t);
        *d = true;
    }(*rig.manager, rig.permissions, &printed, done));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 15000));

    // Both blocks, in list order, with what each monitor holds.
    const qsizetype first = printed.indexOf("Monitor 1"), second = printed.indexOf("Monitor 2");
    ASSERT_GE(first, 0) << printed.toStdString();
    EXPECT_GT(second, first) << printed.toStdString();
    EXPECT_EQ(printed.count("vezérlés=ddc"), 2) << printed.toStdString();
    EXPECT_EQ(printed.count("/100"), 5) << printed.toStdString();
    EXPECT_FALSE(printed.contains("állapot")) << printed.toStdString();

    const QMap<quint8, int> once{{0x10, 1}, {0x12, 1}, {0x60, 1}, {0x62, 1}};
    EXPECT_EQ(rig.requests(0), once);
    // Brightness took three attempts (waits of 50, 100 and 150 ms); the rest used the
    // wait that worked from the start.
    EXPECT_EQ(rig.requests(1), (QMap<quint8, int>{{0x10, 3}, {0x12, 1}, {0x60, 1}, {0x62, 1}}));
    EXPECT_EQ(rig.droppedMessages(0), 0);
    EXPECT_EQ(rig.droppedMessages(1), 0);
    // Nothing went out sooner than 50 ms after a message or the read of a reply.
    EXPECT_EQ(rig.earlyMessages(0), 0);
    EXPECT_EQ(rig.earlyMessages(1), 0);
}

// The start-up refresh, then the connect actions a few seconds on: the actions take the
// reading the refresh made, so each value is asked once; they still restore the saved
// level, with nothing too soon after a transfer.
TEST(StartupRequests, ConnectActionsTakeTheStartupReading)
{
    test::EmulatedDdcDesktop rig(2, {std::make_shared<VirtualSleeper>(), std::make_shared<VirtualSleeper>()});
    ASSERT_EQ(rig.manager->controllers().size(), 2);
    for (int i = 0; i < 2; ++i) {
        rig.monitor(i)->setFaults({.minMessageGapUs = 50'000});
        rig.manager->controllers()[i]->updateSettings([](MonitorSettings& s) { s.brightness = 70; });
    }
    auto done = std::make_shared<bool>(false);
    spawn([](DisplayManager& m, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await m.refreshAll();
        *d = true;
    }(*rig.manager, done));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 15000));

    rig.clock.advance(3000);
    const auto controllers = rig.manager->controllers();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(controllers.begin(), controllers.end(), [](const auto& c) { return !c->lastEvent().isEmpty(); });
    }, 15000));
    const QMap<quint8, int> once{{0x10, 1}, {0x12, 1}, {0x60, 1}, {0x62, 1}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.requests(i), once);
        EXPECT_EQ(rig.monitor(i)->value(SimMccsMonitor::brightnessCode)->current, 70);
        EXPECT_EQ(rig.earlyMessages(i), 0);
        EXPECT_EQ(rig.droppedMessages(i), 0);
    }
}
