// The display manager's debounced connect actions and the USB-hub trigger, in virtual time.

#include "BackendFakes.h"
#include "StartupFakes.h"

#include "app/core/Async.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/UsbHubTrigger.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <map>

using namespace kov;
using namespace kov::test;

namespace {

// A controller whose connect actions take a while and write down when they begin and end.
class ConnectingController final : public MonitorController {
public:
    ConnectingController(const Monitor& m, SettingsStore& store, Log& log, Clock& clock, qint64 ms)
        : MonitorController(m, store)
        , m_log(log)
        , m_clock(clock)
        , m_ms(ms)
    {
    }
    QCoro::Task<> onConnected() override
    {
        auto self = shared_from_this();
        m_log.push_back(key().toStdString() + " begin");
        co_await m_clock.sleep(m_ms);
        m_log.push_back(key().toStdString() + " end");
    }

private:
    Log& m_log;
    Clock& m_clock;
    qint64 m_ms;
};

struct ConnectRig : StartupRig {
    QList<MonitorControllerPtr> list;

    ConnectRig()
    {
        recorder->makeControllers = [this] { return list; };
    }
    MonitorControllerPtr connecting(const QString& key, qint64 ms)
    {
        Monitor m;
        m.name = key;
        m.key = key;
        return std::make_shared<ConnectingController>(m, store, log, clock, ms);
    }
    // The manager in command-line mode (no interactive services in the log), past the
    // connect actions of its start and the spacing of automatic discovery.
    std::unique_ptr<DisplayManager> settled()
    {
        auto m = make({"kovantri", "--dump"});
        clock.advance(301'000);
        log.clear();
        return m;
    }
    int count(const std::string& entry) const { return int(std::count(log.begin(), log.end(), entry)); }
};

TEST(ConnectActions, BurstOfDisplayEventsGivesOneRoundAfterTheLast)
{
    ConnectRig rig;
    rig.list = {rig.connecting("A", 500), rig.connecting("B", 500)};
    auto m = rig.settled();

    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            rig.clock.advance(1000);
        rig.displays.fire(quint32(i + 1), DisplayAdded);
    }
    rig.clock.advance(2999); // just short of 3 s after the last event
    EXPECT_EQ(rig.count("A begin"), 0);
    const Log handlers{"reloadMonitors", "windows.monitorsChanged", "presets.tick",
                       "reloadMonitors", "windows.monitorsChanged", "presets.tick",
                       "reloadMonitors", "windows.monitorsChanged", "presets.tick"};
    EXPECT_EQ(rig.log, handlers);

    rig.clock.advance(1);
    rig.clock.advance(1000); // both controllers' connect actions, one after the other
    Log expected = handlers;
    // One reload of the round, each controller in turn, then discovery for the
    // monitors that have no control.
    for (const char* e : {"reloadMonitors", "A begin", "A end", "B begin", "B end", "discover"})
        expected.push_back(e);
    EXPECT_EQ(rig.log, expected);

    rig.clock.advance(60'000);
    EXPECT_EQ(rig.log, expected) << "a second round ran";
}

TEST(ConnectActions, CancelledRoundRunsNoConnectAction)
{
    // Replaced by a later event while waiting.
    {
        ConnectRig rig;
        rig.list = {rig.connecting("A", 0)};
        auto m = rig.settled();
        rig.displays.fireWake();
        rig.clock.advance(2500);
        rig.displays.fireWake();
        rig.clock.advance(2999);
        EXPECT_EQ(rig.count("A begin"), 0);
        rig.clock.advance(1);
        EXPECT_EQ(rig.count("A begin"), 1);
    }
    // The manager goes away while the round waits.
    {
        ConnectRig rig;
        rig.list = {rig.connecting("A", 0)};
        auto m = rig.settled();
        rig.displays.fireWake();
        rig.clock.runPending();
        m.reset();
        rig.clock.advance(10'000);
        EXPECT_EQ(rig.count("A begin"), 0);
    }
}

TEST(ConnectActions, RoundPastItsWaitFinishesWhileTheNextWaits)
{
    ConnectRig rig;
    rig.list = {rig.connecting("A", 2000), rig.connecting("B", 0)};
    auto m = rig.settled();
    rig.displays.fireWake();
    rig.clock.advance(3500); // A runs
    rig.displays.fireWake(); // schedules the next round; the running one goes on
    rig.clock.advance(1500);
    EXPECT_EQ(rig.count("A end"), 1);
    EXPECT_EQ(rig.count("B begin"), 1);
    rig.clock.advance(1500); // 3 s after the second wake
    EXPECT_EQ(rig.count("A begin"), 2);
}

// ---- The USB-hub trigger ----

const QString hubH = QStringLiteral("05e3:0610");
const QString hubOther = QStringLiteral("2109:2817");

// Network backends per host, each configured by the test. A backend's calls are kept when
// it is released, so the test can read them all afterwards with the host in front.
class RecordingFactory final : public BackendFactory {
public:
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost || s.networkHost->isEmpty() || !s.networkKind
            || (*s.networkKind != ControlKind::Webos && *s.networkKind != ControlKind::Samsung))
            return nullptr;
        const std::string host = s.networkHost->toStdString();
        for (const auto& [h, record] : m_made) {
            if (!record.alive.expired())
                problems.push_back(h + " still alive when " + host + " was made");
        }
        auto calls = std::make_shared<Log>();
        std::shared_ptr<FakeBackend> b(new FakeBackend(*s.networkKind), [calls](FakeBackend* p) {
            *calls = p->calls;
            delete p;
        });
        b->inputList = {{"HDMI_1", "HDMI 1"}, {"USB_C", "USB-C"}};
        if (auto c = configure.find(host); c != configure.end() && c->second)
            c->second(*b);
        m_made.push_back({host, {b, calls}});
        return b;
    }
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return true; }

    // The calls of every released backend, in the order the backends were made.
    Log calls() const
    {
        Log out;
        for (const auto& [host, record] : m_made)
            for (const auto& c : *record.calls)
                out.push_back(host + ": " + c);
        return out;
    }

    std::map<std::string, std::function<void(FakeBackend&)>> configure;
    Log problems;

private:
    struct Made {
        std::weak_ptr<FakeBackend> alive;
        std::shared_ptr<Log> calls;
    };
    std::vector<std::pair<std::string, Made>> m_made;
};

// A monitor seen with hub H, assigned to a webOS host, both switches on: the one the
// trigger is for.
void switchable(MonitorSettings& s, const QString& host)
{
    s.networkKind = ControlKind::Webos;
    s.networkHost = host;
    s.usbSignature = {hubH};
}

struct TriggerCase {
    const char* name;
    std::function<void(MonitorSettings&)> settings;
    std::function<void(FakeBackend&)> backend;
    Log calls;
    friend void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }
};

class UsbHubTriggerRecord : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(UsbHubTriggerRecord, SwitchesOnlyWhatTheRulesAllow)
{
    const TriggerCase& c = GetParam();
    StartupRig rig;
    auto factory = std::make_shared<RecordingFactory>();
    rig.store.update(QStringLiteral("1E6D-5B09-0"), false, [&](MonitorSettings& s) {
        switchable(s, QStringLiteral("10.0.0.7"));
        if (c.settings)
            c.settings(s);
    });
    factory->configure["10.0.0.7"] = c.backend;
    auto m = rig.make({"kovantri", "--dump"});
    UsbHubTrigger trigger(rig.store, factory, rig.clock);

    spawn(trigger.hubsAttached({hubH}, *m));
    rig.clock.runPending();
    Log expected;
    for (const auto& call : c.calls)
        expected.push_back("10.0.0.7: " + call);
    EXPECT_EQ(factory->calls(), expected);
    EXPECT_TRUE(factory->problems.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbHubTriggerRecord,
    ::testing::Values(
        TriggerCase{"usbCWhenNoPreference", {}, {}, {"inputs", "currentInput", "switch USB_C"}},
        TriggerCase{"preferredWhenListed", [](MonitorSettings& s) { s.preferredInputId = "HDMI_1"; }, {},
                    {"inputs", "currentInput", "switch HDMI_1"}},
        TriggerCase{"unlistedPreferenceFallsBackToUsbC", [](MonitorSettings& s) { s.preferredInputId = "HDMI_4"; }, {},
                    {"inputs", "currentInput", "switch USB_C"}},
        TriggerCase{"neitherPreferredNorUsbC", [](MonitorSettings& s) { s.preferredInputId = "HDMI_4"; },
                    [](FakeBackend& b) { b.inputList = {{"HDMI_1", "HDMI 1"}, {"HDMI_2", "HDMI 2"}}; }, {"inputs"}},
        TriggerCase{"noInputsListed", {}, [](FakeBackend& b) { b.inputList.clear(); }, {"inputs"}},
        TriggerCase{"alreadyShowingTheTarget", {}, [](FakeBackend& b) { b.current = "USB_C"; },
                    {"inputs", "currentInput"}},
        TriggerCase{"currentThatCannotBeToldIsNotEqual", {}, [](FakeBackend& b) { b.current.reset(); },
                    {"inputs", "currentInput", "switch USB_C"}},
        TriggerCase{"samsungToo", [](MonitorSettings& s) { s.networkKind = ControlKind::Samsung; }, {},
                    {"inputs", "currentInput", "switch USB_C"}},
        TriggerCase{"autoSwitchOff", [](MonitorSettings& s) { s.autoSwitchInput = false; }, {}, {}},
        TriggerCase{"usbDetectionOff", [](MonitorSettings& s) { s.switchViaUSBDetection = false; }, {}, {}},
        TriggerCase{"onlyOtherHubsInSignature", [](MonitorSettings& s) { s.usbSignature = {hubOther}; }, {}, {}},
        TriggerCase{"emptySignature", [](MonitorSettings& s) { s.usbSignature.clear(); }, {}, {}},
        TriggerCase{"noHost", [](MonitorSettings& s) { s.networkHost.reset(); }, {}, {}},
        TriggerCase{"emptyHost", [](MonitorSettings& s) { s.networkHost = ""; }, {}, {}},
        TriggerCase{"noNetworkKind", [](MonitorSettings& s) { s.networkKind.reset(); }, {}, {}},
        TriggerCase{"cableKind", [](MonitorSettings& s) { s.networkKind = ControlKind::Ddc; }, {}, {}},
        TriggerCase{"autoKind", [](MonitorSettings& s) { s.networkKind = ControlKind::Auto; }, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbHubTrigger, MonitorsOneAtATimeAndAFailureDoesNotStopTheRest)
{
    StartupRig rig;
    auto factory = std::make_shared<RecordingFactory>();
    for (const char* key : {"A", "B", "C"}) {
        rig.store.update(QString::fromLatin1(key), false, [&](MonitorSettings& s) {
            switchable(s, QStringLiteral("10.0.0.") + QLatin1Char(key[0]));
        });
    }
    factory->configure["10.0.0.A"] = [](FakeBackend& b) { b.failSwitch = true; };
    auto m = rig.make({"kovantri", "--dump"});
    UsbHubTrigger trigger(rig.store, factory, rig.clock);
    spawn(trigger.hubsAttached({hubH}, *m));
    rig.clock.runPending();
    EXPECT_EQ(factory->calls(),
              (Log{"10.0.0.A: inputs", "10.0.0.A: currentInput", "10.0.0.A: switch USB_C", "10.0.0.B: inputs",
                   "10.0.0.B: currentInput", "10.0.0.B: switch USB_C", "10.0.0.C: inputs", "10.0.0.C: currentInput",
                   "10.0.0.C: switch USB_C"}));
    EXPECT_EQ(factory->problems, Log{}); // each backend released before the next
}

TEST(UsbHubTrigger, ChoosesTheTargetInput)
{
    const QList<InputOption> inputs{{"HDMI_1", "HDMI 1"}, {"0x1B", "Port"}, {"USB_C", "USB-C"}};
    EXPECT_EQ(UsbHubTrigger::target(inputs, QStringLiteral("HDMI_1"))->id, "HDMI_1");
    EXPECT_EQ(UsbHubTrigger::target(inputs, std::nullopt)->id, "0x1B"); // the first USB-C, in list order
    EXPECT_EQ(UsbHubTrigger::target(inputs, QStringLiteral("hdmi_1"))->id, "0x1B"); // ids compare exactly
    EXPECT_FALSE(UsbHubTrigger::target({{"HDMI_1", "HDMI 1"}}, QStringLiteral("DP")));
    EXPECT_FALSE(UsbHubTrigger::target({}, QStringLiteral("HDMI_1")));
}

// The whole road: hub events from the platform, the manager's debounced check, the trigger.
struct UsbRig : StartupRig {
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    QList<MonitorControllerPtr> list;

    UsbRig()
    {
        recorder->makeControllers = [this] { return list; };
    }
    StartupServices withTrigger()
    {
        StartupServices s = services();
        s.usbHubTrigger = std::make_shared<UsbHubTrigger>(store, factory, clock);
        return s;
    }
    Log switches() const
    {
        Log out;
        for (const auto& c : factory->calls()) {
            if (c.find("switch") != std::string::npos)
                out.push_back(c);
        }
        return out;
    }
};

TEST(UsbHubTrigger, SwitchesMatchingDisconnectedMonitorsOncePerArrival)
{
    UsbRig rig;
    const auto record = [&](const char* key, const char* host, std::function<void(MonitorSettings&)> more = {}) {
        rig.store.update(QString::fromLatin1(key), false, [&](MonitorSettings& s) {
            switchable(s, QString::fromLatin1(host));
            if (more)
                more(s);
        });
    };
    record("AWAY", "10.0.0.1");
    record("CONNECTED", "10.0.0.2");
    record("NO-USB", "10.0.0.3", [](MonitorSettings& s) { s.switchViaUSBDetection = false; });
    record("OTHER-HUB", "10.0.0.4", [](MonitorSettings& s) { s.usbSignature = {hubOther}; });
    Monitor connected;
    connected.key = "CONNECTED";
    rig.list = {std::make_shared<ConnectingController>(connected, rig.store, rig.log, rig.clock, 0)};

    rig.hubs.hubs = {hubOther}; // attached at launch
    auto m = std::make_unique<DisplayManager>(rig.platform, rig.withTrigger(), QStringList{"kovantri", "--dump"});
    rig.clock.advance(10'000);

    // The hub and then its children arrive: one check, one switch.
    rig.hubs.change({hubOther, hubH});
    rig.clock.advance(300);
    rig.hubs.change({hubOther, hubH});
    rig.clock.advance(1999);
    EXPECT_TRUE(rig.switches().empty());
    rig.clock.advance(1);
    EXPECT_EQ(rig.switches(), (Log{"10.0.0.1: switch USB_C"}));

    // Some other device later: the hub is no longer new.
    rig.hubs.change({hubOther, hubH});
    rig.clock.advance(5000);
    EXPECT_EQ(rig.switches().size(), 1u);

    // Unplugged and plugged in again: a new arrival.
    rig.hubs.change({hubOther});
    rig.clock.advance(5000);
    rig.hubs.change({hubOther, hubH});
    rig.clock.advance(5000);
    EXPECT_EQ(rig.switches(), (Log{"10.0.0.1: switch USB_C", "10.0.0.1: switch USB_C"}));
}

// The simulated desktop plays the whole road: an LG monitor assigned to a webOS host
// connects with its dock's hub attached and learns the hub; it leaves with the dock;
// when the hub comes back without the monitor, the monitor is switched over the network.
TEST(SimulatedDesktop, HubBackWithoutTheMonitorSwitchesIt)
{
    const char* json = R"({
      "displays": [{"id": 1, "connector": "DP-1", "vendor": 4268, "model": 41291, "serial": 1, "main": true}],
      "usbHubs": ["05E3:0610"],
      "events": [
        {"at": 1, "connect": {"id": 2, "connector": "HDMI-1", "vendor": 7789, "model": 23305, "serial": 0}},
        {"at": 10, "disconnect": 2, "detachHubs": ["05e3:0610"]},
        {"at": 30, "attachHubs": ["05e3:0610"]}
      ]
    })";
    const SimScenario scenario{QJsonDocument::fromJson(json).object(), {}};

    StartupRig rig;
    SimDisplays displays;
    displays.setDisplays(scenario.displays());
    SimUsbHubs hubs;
    hubs.setHubs(scenario.usbHubs());
    rig.platform.displays = &displays;
    rig.platform.usbHubs = &hubs;
    SimScript script(rig.clock, displays, hubs, scenario.events());

    const QString lgKey = QStringLiteral("1E6D-5B09-0");
    rig.store.update(lgKey, true, [](MonitorSettings& s) {
        s.networkKind = ControlKind::Webos;
        s.networkHost = QStringLiteral("10.0.0.7");
    });
    auto factory = std::make_shared<RecordingFactory>();
    auto env = std::make_shared<ControllerEnvironment>();
    env->currentHubs = [&hubs] { return hubs.currentHubs(); };
    StartupServices services = rig.services();
    // No DDC here: the network path is the one under test.
    services.monitorList = std::make_shared<MonitorList>(
        displays, [] { return QList<AVServiceEntry>{}; }, rig.store, factory, MonitorList::ScreenName{}, env);
    services.usbHubTrigger = std::make_shared<UsbHubTrigger>(rig.store, factory, rig.clock);
    DisplayManager manager(rig.platform, services, {"kovantri", "--dump"});

    auto switches = [&] {
        Log out;
        for (const auto& c : factory->calls()) {
            if (c.find("switch") != std::string::npos)
                out.push_back(c);
        }
        return out;
    };

    rig.clock.advance(5000); // connected at 1 s, its connect actions at 4 s
    ASSERT_EQ(manager.controllers().size(), 2);
    EXPECT_EQ(rig.store.settings(lgKey, true).usbSignature, QStringList{"05e3:0610"});

    rig.clock.advance(20'000); // gone with its dock
    EXPECT_EQ(manager.controllers().size(), 1);
    EXPECT_TRUE(switches().empty());

    rig.clock.advance(5000 + 1999); // the hub is back at 30 s; checked 2 s later
    EXPECT_TRUE(switches().empty());
    rig.clock.advance(1);
    EXPECT_EQ(switches(), (Log{"10.0.0.7: switch USB_C"}));
}

} // namespace
