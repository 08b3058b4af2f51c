/*
 * Checks how a monitor controller chooses between its DDC and network backends, what a refresh
 * publishes, when changed settings lead to a new backend or reading, and how pairing runs. A rig
 * holds in-memory settings and a fake factory; hooks and flags on the factory are set first, then
 * the controller is made, so that its backends start out with them. Tasks are started and have
 * ended by the next line, because no virtual clock is involved, so each check follows its call
 * directly. Most evidence comes from the factory's counters and from the list of calls each fake
 * backend keeps.
 */
#include "BackendFakes.h"

#include "app/core/Async.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// With channel false the ddc member stays unset, which stands for a monitor without a DDC channel.
// The key must match the one Rig::make stores settings under, or the controller would not find
// them.
Monitor monitor(bool channel, quint32 id = 1)
{
    Monitor m;
    m.displayID = id;
    m.key = "10AC-A0CB-7";
    m.name = "DELL U2720Q";
    m.vendorID = 0x10AC;
    if (channel)
        m.ddc = token();
    return m;
}

// The store keeps using defaults, so defaults must stay declared before it: members are built in
// this order and destroyed in reverse.
struct Rig {
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();

    // Settings go into the store before the controller exists, so it starts with them and no
    // change is signalled. No environment is passed, unlike in the rigs that need a clock or USB
    // data.
    std::shared_ptr<MonitorController> make(bool channel, std::function<void(MonitorSettings&)> settings = {})
    {
        if (settings)
            store.update("10AC-A0CB-7", false, settings);
        return std::make_shared<MonitorController>(monitor(channel), store, factory);
    }
};

void run(QCoro::Task<> task) { spawn(std::move(task)); } // the fakes never suspend

} // namespace

// One row of the choice matrix: the stored control setting, what the monitor offers, and the
// method a refresh should end up with.
struct ChoiceCase {
    const char* name;
    ControlKind control;
    bool channel;
    bool ddcAnswers;
    std::optional<ControlKind> network; // assigned device kind
    // Empty means no method is expected, which also turns on the checks of the status text and of
    // the empty values.
    std::optional<ControlKind> chosen;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class MethodChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The choice is checked after a refresh because Auto depends on whether DDC answers: the first two
// rows differ only in ddcAnswers and end on different backends.
TEST_P(MethodChoice, PicksTheBackend)
{
    const auto& p = GetParam();
    Rig rig;
    rig.factory->ddcAnswers = p.ddcAnswers;
    rig.factory->configureDDC = [](FakeBackend& b) { b.values[Control::Brightness] = {50, 100}; };
    rig.factory->configureNet = [](FakeBackend& b) { b.values[Control::Volume] = {20, 100}; };
    auto c = rig.make(p.channel, [&](MonitorSettings& s) {
        s.control = p.control;
        // Kind and host are stored together, so a row without a network device lacks both. The row
        // with kind Auto does have a host and still gets no network method.
        if (p.network) {
            s.networkKind = p.network;
            s.networkHost = "10.0.0.7";
        }
    });
    run(c->refresh());
    EXPECT_EQ(c->activeKind(), p.chosen);
    if (!p.chosen) {
        EXPECT_EQ(c->status(), L10n::text("No control method. Enable DDC/CI on the monitor, or set up network control below."));
        EXPECT_TRUE(c->values().isEmpty());
    }
}

// Auto takes DDC when it answers, the network device when DDC is silent or has no channel, and
// stays on a silent DDC when there is no device. A fixed Ddc never falls over to the network, even
// with no channel. With a network method the assigned device's kind decides, so control Samsung
// with a webOS device gives Webos.
INSTANTIATE_TEST_SUITE_P(
    Matrix, MethodChoice,
    ::testing::Values(
        ChoiceCase{"autoDdcAnswers", ControlKind::Auto, true, true, ControlKind::Webos, ControlKind::Ddc},
        ChoiceCase{"autoDdcSilentNetwork", ControlKind::Auto, true, false, ControlKind::Webos, ControlKind::Webos},
        ChoiceCase{"autoDdcSilentNoNetwork", ControlKind::Auto, true, false, std::nullopt, ControlKind::Ddc},
        ChoiceCase{"autoNoChannelNetwork", ControlKind::Auto, false, true, ControlKind::Samsung, ControlKind::Samsung},
        ChoiceCase{"autoNothing", ControlKind::Auto, false, true, std::nullopt, std::nullopt},
        ChoiceCase{"autoNetworkKindAuto", ControlKind::Auto, false, true, ControlKind::Auto, std::nullopt},
        ChoiceCase{"ddcWithChannel", ControlKind::Ddc, true, false, ControlKind::Webos, ControlKind::Ddc},
        ChoiceCase{"ddcNoChannel", ControlKind::Ddc, false, true, ControlKind::Webos, std::nullopt},
        ChoiceCase{"webosAssigned", ControlKind::Webos, true, true, ControlKind::Webos, ControlKind::Webos},
        ChoiceCase{"webosWithoutHost", ControlKind::Webos, true, true, std::nullopt, std::nullopt},
        ChoiceCase{"samsungControlWebosDevice", ControlKind::Samsung, false, true, ControlKind::Webos, ControlKind::Webos}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer to the DDC probe is kept across refreshes, so two refreshes cost one probe.
TEST(MonitorController, ProbeIsRememberedUntilChannelChanges)
{
    Rig rig;
    auto c = rig.make(true);
    run(c->refresh());
    run(c->refresh());
    EXPECT_EQ(rig.factory->probes, 1);
    EXPECT_EQ(c->ddcWorks(), true);

    c->update(monitor(true)); // same display, still a channel
    EXPECT_EQ(c->ddcWorks(), true);
    EXPECT_EQ(rig.factory->ddcMade, 1);

    // Losing the channel drops the remembered answer, and no second DDC backend is made since
    // there is nothing to talk to.
    c->update(monitor(false)); // the channel went away
    EXPECT_FALSE(c->ddcWorks());
    EXPECT_EQ(rig.factory->ddcMade, 1);
    c->update(monitor(false, 2)); // another display ID
    // Three fits one network backend at construction and one for each of the two real changes,
    // with none for the update that changed nothing.
    EXPECT_EQ(rig.factory->netMade, 3);
}

// Listeners must learn the method and the inputs before the values, and busy has to frame the
// whole sequence.
TEST(MonitorController, RefreshPublishesInOrderAndFillsSavedLevelsWhenUnreachable)
{
    Rig rig;
    rig.factory->configureNet = [](FakeBackend&) {}; // reads nothing
    auto c = rig.make(false, [](MonitorSettings& s) {
        s.networkKind = ControlKind::Webos;
        s.networkHost = "192.168.1.9";
        s.brightness = 40;
        s.contrast = 60;
    });
    std::vector<std::string> seen;
    QObject::connect(c.get(), &MonitorController::activeKindChanged, [&] { seen.push_back("kind"); });
    QObject::connect(c.get(), &MonitorController::inputsChanged, [&] { seen.push_back("inputs"); });
    QObject::connect(c.get(), &MonitorController::currentInputChanged, [&] { seen.push_back("current"); });
    QObject::connect(c.get(), &MonitorController::valuesChanged, [&] { seen.push_back("values"); });
    // The state is read inside the handler, so the start and the end of the refresh leave
    // different entries in the list.
    QObject::connect(c.get(), &MonitorController::busyChanged, [&] { seen.push_back(c->busy() ? "busy" : "idle"); });
    run(c->refresh());
    EXPECT_EQ(seen, (std::vector<std::string>{"busy", "kind", "inputs", "current", "values", "idle"}));
    EXPECT_EQ(c->status(), L10n::format(L10n::text("The monitor is not reachable on the network (%@). Is it on and paired?"),
                                        {"192.168.1.9"}));
    // The saved brightness 40 is shown against a maximum of 100. The saved contrast 60 is not
    // filled in.
    EXPECT_EQ(c->values(), (ControlValues{{Control::Brightness, {40, 100}}}));
    EXPECT_EQ(c->activeKind(), ControlKind::Webos);
}

// With DDC silent and no network device, Auto stays on DDC, so the text about enabling DDC/CI is
// the one expected.
TEST(MonitorController, RefreshStatusTexts)
{
    Rig rig;
    rig.factory->ddcAnswers = false;
    auto c = rig.make(true);
    run(c->refresh());
    EXPECT_EQ(c->status(), L10n::text("The monitor does not answer on DDC/CI. Enable DDC/CI in the monitor's menu, "
                                      "or use network control (LG webOS / Samsung)."));
    // A current input alone is an answer.
    rig.factory->lastDDC->current = "0x0F";
    // The fake was changed in place, so this works only as long as the second refresh reads from
    // the same DDC backend.
    run(c->refresh());
    EXPECT_EQ(c->status(), "");
    EXPECT_EQ(c->currentInput(), QString("0x0F"));
}

// Each step changes one setting and checks two costs apart: whether the network backend is rebuilt
// and whether the monitor is read again.
TEST(MonitorController, UpdateSettingsRebuildsAndRefreshesOnlyWhenNeeded)
{
    Rig rig;
    auto c = rig.make(true);
    const int net = rig.factory->netMade;
    // Looks up lastDDC on each call, so it counts the reads of the newest DDC backend; a rebuilt
    // one would start again from zero.
    auto reads = [&] { return std::count(rig.factory->lastDDC->calls.begin(), rig.factory->lastDDC->calls.end(), "read"); };

    c->updateSettings([](MonitorSettings& s) { s.customName = "Left"; });
    EXPECT_EQ(c->displayName(), "Left");
    EXPECT_EQ(rig.factory->netMade, net);
    EXPECT_EQ(reads(), 0);

    c->updateSettings([](MonitorSettings& s) { s.control = ControlKind::Ddc; });
    EXPECT_EQ(reads(), 1);

    // A new host gives both a new network backend and a new reading, even though control is fixed
    // to Ddc by now.
    c->updateSettings([](MonitorSettings& s) { s.networkHost = "tv.local"; });
    EXPECT_EQ(rig.factory->netMade, net + 1);
    EXPECT_EQ(reads(), 2);

    // A new kind rebuilds the network backend too, but the read count stays at 2.
    c->updateSettings([](MonitorSettings& s) { s.networkKind = ControlKind::Samsung; });
    EXPECT_EQ(rig.factory->netMade, net + 2);
    EXPECT_EQ(reads(), 2);

    c->updateSettings([](MonitorSettings& s) { s.lgInputMode = true; });
    EXPECT_TRUE(rig.factory->lastDDC->lg);
}

// A preferred input is dropped only when a device is assigned and DDC has not been seen to work.
// Removing the device keeps the input but clears host and kind.
TEST(MonitorController, AssignNetworkClearsPreferredInputOnlyWhileDdcIsUnproven)
{
    struct Case {
        bool assign;
        std::optional<bool> ddcWorks;
        bool cleared;
    };
    for (const Case& k : {Case{true, std::nullopt, true}, Case{true, false, true}, Case{true, true, false},
                          Case{false, std::nullopt, false}}) {
        Rig rig;
        rig.factory->ddcAnswers = k.ddcWorks.value_or(false);
        auto c = rig.make(true, [](MonitorSettings& s) { s.preferredInputId = "0x11"; });
        // Only a refresh probes DDC, so leaving it out is what keeps the answer unknown in the
        // rows with nullopt.
        if (k.ddcWorks)
            run(c->refresh());
        c->assignNetwork(k.assign ? std::optional(NetworkDevice{"10.0.0.2", ControlKind::Webos, "LG", "C1"})
                                  : std::nullopt);
        EXPECT_EQ(!c->settings().preferredInputId, k.cleared);
        EXPECT_EQ(c->settings().networkHost.has_value(), k.assign);
        EXPECT_EQ(c->settings().networkKind.has_value(), k.assign);
    }
}

TEST(MonitorController, PairingFlow)
{
    // Without a network backend: the pairing text, then empty, and a refresh.
    {
        Rig rig;
        auto c = rig.make(true);
        std::vector<QString> statuses;
        QObject::connect(c.get(), &MonitorController::statusChanged, [&] { statuses.push_back(c->status()); });
        run(c->pair());
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], L10n::text("Pairing… accept the request on the monitor."));
        EXPECT_EQ(statuses[1], "");
        // The probe shows that pairing went on to a refresh, even without a network backend.
        EXPECT_EQ(rig.factory->probes, 1);
    }
    // First pairing: connect, refresh, greet.
    {
        Rig rig;
        auto c = rig.make(false, [](MonitorSettings& s) {
            s.networkKind = ControlKind::Webos;
            s.networkHost = "10.0.0.5";
        });
        run(c->pair());
        const auto& calls = rig.factory->lastNet->calls;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "pair");
        // The greeting has to come last, after the refresh that follows a successful pairing.
        EXPECT_EQ(calls.back(), "greet " + L10n::text("Kovantri connected. Thanks for using it!").toStdString());
    }
    // Already paired: no greeting. Declined: the error in the status, no refresh.
    for (bool fail : {false, true}) {
        Rig rig;
        rig.factory->paired = true;
        rig.factory->configureNet = [fail](FakeBackend& b) { b.failPair = fail; };
        auto c = rig.make(false, [](MonitorSettings& s) {
            s.networkKind = ControlKind::Samsung;
            s.networkHost = "10.0.0.6";
        });
        run(c->pair());
        const auto& calls = rig.factory->lastNet->calls;
        // The greeting's text follows the word in the same string, so only the start is compared.
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& s) { return s.rfind("greet", 0) == 0; }));
        if (fail) {
            // The whole list is compared: a read after "pair" would mean that a declined pairing
            // still refreshed.
            EXPECT_EQ(calls, (std::vector<std::string>{"pair"}));
            EXPECT_EQ(c->status(), L10n::format(L10n::text("Pairing failed: %@"), {"declined"}));
        }
    }
}

// The status stays empty after pairing when the backend can remember it, and carries a notice when
// it cannot.
TEST(MonitorController, PairingWithoutSecretStoreSaysItIsNotRemembered)
{
    for (bool remembers : {true, false}) {
        Rig rig;
        rig.factory->configureNet = [remembers](FakeBackend& b) {
            b.remembers = remembers;
            // Gives the refresh after pairing something to read. An empty reading would set the
            // text for an unreachable monitor, and the status would not be empty in either round.
            b.values[Control::Volume] = {10, 100};
        };
        auto c = rig.make(false, [](MonitorSettings& s) {
            s.networkKind = ControlKind::Webos;
            s.networkHost = "10.0.0.5";
        });
        run(c->pair());
        EXPECT_EQ(c->status().isEmpty(), remembers) << c->status().toStdString();
    }
}

// The stored id 0x12 is not among the inputs, so USB-C is taken, although HDMI 1 is listed first
// and is on screen. A stored id that is in the list, such as 0x0F, wins over USB-C.
TEST(MonitorController, PreferredInputFallsBackToUsbC)
{
    Rig rig;
    rig.factory->configureDDC = [](FakeBackend& b) {
        b.inputList = {{"0x11", "HDMI 1"}, {"0x1B", "USB-C"}, {"0x0F", "DisplayPort 1"}};
        b.current = "0x11";
    };
    auto c = rig.make(true, [](MonitorSettings& s) { s.preferredInputId = "0x12"; });
    run(c->refresh());
    ASSERT_TRUE(c->preferredInput());
    EXPECT_EQ(c->preferredInput()->id, "0x1B");
    c->updateSettings([](MonitorSettings& s) { s.preferredInputId = "0x0F"; });
    EXPECT_EQ(c->preferredInput()->id, "0x0F");
}

// The factory reports a stored pairing from the start, yet it counts only once a host is set.
TEST(MonitorController, NetworkPairedOnlyWithHost)
{
    Rig rig;
    rig.factory->paired = true;
    auto c = rig.make(true);
    EXPECT_FALSE(QCoro::waitFor(c->isNetworkPaired()));
    c->updateSettings([](MonitorSettings& s) { s.networkHost = "10.0.0.1"; });
    EXPECT_TRUE(QCoro::waitFor(c->isNetworkPaired()));
}
