/*
 * Checks what happens when levels are set, stepped, muted or restored and when inputs are
 * switched. A rig ties a fake DDC backend to a virtual clock, so a test can stop while a write is
 * in flight, set another value and then let time run on. The controller publishes a new value at
 * once, starts the write, and keeps only the newest value that arrives meanwhile. Signals are
 * gathered in the rig's lists, and the backend notes the values and calls it receives. Tests that
 * set a known level refresh first, because the controller has no values before its first reading.
 */
#include "BackendFakes.h"

#include "app/core/Async.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"

#include "fixtures/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kov;
using namespace kov::test;

namespace {

// One request to show the level indicator. The comparison lets a test check a whole list of them
// at once.
struct Shown {
    Control control;
    qint64 value;
    qint64 max;
    quint32 display;
    bool operator==(const Shown&) const = default;
};

// One monitor with a DDC backend whose writes take 50 ms of virtual time.
struct WriteRig {
    // Declared first and so destroyed last: the backend holds a pointer to the clock and the
    // environment reads the time from it.
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<ControllerEnvironment> env = std::make_shared<ControllerEnvironment>();
    std::vector<double> fractions;
    std::vector<Shown> shown;
    int volumeSyncs = 0;
    QStringList hubs;
    std::shared_ptr<MonitorController> c;

    // The hooks and signal handlers capture this, so a rig has to stay where it was built and must
    // not be copied or moved. Hooks, environment and stored settings are all in place before the
    // controller is made.
    explicit WriteRig(std::function<void(FakeBackend&)> configure = {}, std::function<void(MonitorSettings&)> settings = {})
    {
        factory->configureDDC = [this, configure](FakeBackend& b) {
            b.clock = &clock;
            b.values = {{Control::Brightness, {30, 100}}, {Control::Contrast, {50, 100}}, {Control::Volume, {20, 100}}};
            // Runs after the standard values are set, so a test can override or remove any of
            // them, the clock included.
            if (configure)
                configure(b);
        };
        env->currentHubs = [this] { return hubs; };
        env->now = [this] { return clock.now(); };
        if (settings)
            store.update("K", false, settings);
        Monitor m;
        m.displayID = 42;
        m.key = "K";
        m.name = "Test";
        m.ddc = token();
        c = std::make_shared<MonitorController>(m, store, factory, env);
        QObject::connect(c.get(), &MonitorController::brightnessPropagated, [this](double f) { fractions.push_back(f); });
        QObject::connect(c.get(), &MonitorController::levelShowRequested, [this](Control control, qint64 v, qint64 max) {
            // The signal carries no display, so the id is taken from the controller that sent it.
            shown.push_back({control, v, max, c->monitor().displayID});
        });
        QObject::connect(c.get(), &MonitorController::volumeSet, [this](qint64) { ++volumeSyncs; });
    }
    // Asks the factory each time, so it gives the DDC backend made last.
    FakeBackend& backend() { return *factory->lastDDC; }
    // Tests use the values straight after this call: unlike a write, the reading takes no virtual
    // time here.
    void refresh() { spawn(c->refresh()); }
};

} // namespace

// 10 starts to be written at once. 11, 12 and 13 arrive while it is in flight, each replacing the
// one before, so only 13 follows.
TEST(MonitorControllerWrite, OnlyTheNewestValueFollowsTheWriteInFlight)
{
    WriteRig r;
    r.refresh();
    for (int v : {10, 11, 12, 13})
        r.c->set(Control::Brightness, v, false);
    EXPECT_EQ(r.c->values().value(Control::Brightness).current, 13); // published at once
    r.clock.advance(1000);
    EXPECT_EQ(r.backend().written, (std::vector<qint64>{10, 13}));
    EXPECT_EQ(r.c->settings().brightness, 13);

    r.backend().written.clear();
    // The value waiting at the end is again 10, which is what the write in flight has just sent,
    // so no second write follows.
    for (int v : {10, 11, 10})
        r.c->set(Control::Brightness, v, false);
    r.clock.advance(1000);
    EXPECT_EQ(r.backend().written, (std::vector<qint64>{10}));
}

// Each control has its own write in flight, so a slow brightness write does not hold up volume.
// The clock has not moved when the list is checked.
TEST(MonitorControllerWrite, ControlsWriteSideBySide)
{
    WriteRig r;
    r.refresh();
    r.c->set(Control::Brightness, 60, false);
    r.c->set(Control::Volume, 5, false);
    EXPECT_EQ(r.backend().written, (std::vector<qint64>{60, 5})); // both started before either finished
    EXPECT_EQ(r.volumeSyncs, 1);
}

// An error must stay visible until a later write succeeds, not merely until one starts.
TEST(MonitorControllerWrite, FailureThenSuccessClearsStatus)
{
    WriteRig r([](FakeBackend& b) { b.failSets = 1; });
    r.refresh();
    r.c->set(Control::Contrast, 40, false);
    r.clock.advance(10);
    r.c->set(Control::Contrast, 41, false);
    // The clock now stands at 59 ms: the write of 40 failed at 50 ms and the write of 41 has been
    // running since then, so the error still shows. It ends at 100 ms and clears the status.
    r.clock.advance(49);
    EXPECT_EQ(r.c->status(), L10n::format(L10n::text("Write error: %@"), {"set failed"}));
    r.clock.advance(100);
    EXPECT_EQ(r.c->status(), "");
    // The backend notes a value when its write starts, so the failed 40 is listed as well.
    EXPECT_EQ(r.backend().written, (std::vector<qint64>{40, 41}));
}

// An exception that is no backend error is a fault of the code, not of the monitor. The
// slider still reaches the monitor with its next value, whether it moved during the failed
// write or after it, and the fault is logged.
TEST(MonitorControllerWrite, UnexpectedExceptionStillWritesTheNextValue)
{
    const struct {
        const char* name;
        qint64 nextAfterMs; // when the next value is set, counted from the failing write's start
    } cases[] = {
        {"moved during the failed write", 10},
        {"moved after it", 200},
    };
    // A write takes 50 ms, so the next value comes during the failing write at 10 ms and well
    // after its end at 200 ms. Both paths must lead to the same writes.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        test::LogCapture logs;
        WriteRig r([](FakeBackend& b) {
            b.failSets = 1;
            b.failUnexpectedly = true;
        });
        r.refresh();
        r.c->set(Control::Contrast, 40, false);
        r.clock.advance(k.nextAfterMs);
        r.c->set(Control::Contrast, 41, false);
        r.clock.advance(1000);
        EXPECT_EQ(r.backend().written, (std::vector<qint64>{40, 41}));
        EXPECT_EQ(r.c->settings().contrast, 41);
        // Exactly one warning: the failing write logs it, the later good one adds nothing.
        EXPECT_EQ(logs.matching({"kovantri.monitors|warning|", "not a backend error"}).size(), 1)
            << logs.all().join('\n').toStdString();

        r.c->set(Control::Contrast, 42, false); // and the control stays free for later writes
        r.clock.advance(1000);
        EXPECT_EQ(r.backend().written.back(), 42);
    }
}

// On webOS a timeout gets the text about picture settings for brightness, but the plain write
// error for volume.
TEST(MonitorControllerWrite, WebOSTimeoutOnPictureSettingHasItsOwnText)
{
    for (Control control : {Control::Brightness, Control::Volume}) {
        MemoryDefaults defaults;
        SettingsStore store(defaults);
        auto factory = std::make_shared<FakeFactory>();
        factory->configureNet = [](FakeBackend& b) {
            b.values = {{Control::Brightness, {30, 100}}, {Control::Volume, {30, 100}}};
            b.failSets = 1;
            b.failAsTimeout = true;
        };
        store.update("K", false, [](MonitorSettings& s) {
            s.control = ControlKind::Webos;
            s.networkKind = ControlKind::Webos;
            s.networkHost = "10.0.0.4";
        });
        Monitor m;
        m.key = "K";
        auto c = std::make_shared<MonitorController>(m, store, factory);
        // No refresh comes first and no clock is set, so the write has already failed when the
        // status is read on the next lines.
        c->set(control, 20, false);
        const QString expected = control == Control::Volume
            ? L10n::format(L10n::text("Write error: %@"), {"set failed"})
            : L10n::text("The monitor's picture settings don't answer. Turn the monitor off and on with its remote.");
        EXPECT_EQ(c->status(), expected);
    }
}

// The value is rounded before anything else uses it, so the fraction sent to the other monitors
// comes from the rounded level: 49.5 becomes 50 and gives 0.5, 49.4 becomes 49 and gives 0.49.
TEST(MonitorControllerWrite, RoundingSyncAndOddValues)
{
    WriteRig r;
    r.refresh();
    r.c->set(Control::Brightness, 49.5, true);
    r.c->set(Control::Brightness, 49.4, true);
    r.c->set(Control::Contrast, -0.5, true);
    EXPECT_EQ(r.fractions, (std::vector<double>{0.5, 0.49})); // only brightness syncs
    EXPECT_EQ(r.c->values().value(Control::Brightness).current, 49);
    EXPECT_EQ(r.c->values().value(Control::Contrast).current, -1); // halves away from zero, no clamping here

    // Not a number, or infinite: ignored. Huge: clamped before the conversion.
    r.c->set(Control::Volume, std::numeric_limits<double>::quiet_NaN(), true);
    r.c->set(Control::Volume, -std::numeric_limits<double>::infinity(), true);
    EXPECT_EQ(r.c->values().value(Control::Volume).current, 20);
    r.c->set(Control::Volume, 1e300, false);
    // This is the largest double below 2^63. The next one up is 2^63 itself, which a qint64 cannot
    // hold, and converting it would be undefined behaviour.
    EXPECT_EQ(r.c->values().value(Control::Volume).current, qint64(9223372036854774784.0));

    // Without a value entry: no sync, but saved and written.
    WriteRig fresh;
    // This rig has not been refreshed, so there is no maximum to work out a fraction from.
    fresh.c->set(Control::Brightness, 70, true);
    EXPECT_TRUE(fresh.fractions.empty());
    EXPECT_EQ(fresh.c->settings().brightness, 70);
    fresh.clock.advance(100);
    EXPECT_EQ(fresh.backend().written, (std::vector<qint64>{70}));
}

// Brightness sync reads the other monitors against the old value, so it hears of the
// change before the new value is published; every listener hears it.
TEST(MonitorControllerWrite, BrightnessSyncHearsBeforeThePublishedValue)
{
    WriteRig r;
    r.refresh();
    std::vector<qint64> publishedAtSignal;
    // The handler runs inside set, so it sees the values as they stand at the moment of the
    // signal: still 30, while the fraction already stands for 80.
    QObject::connect(r.c.get(), &MonitorController::brightnessPropagated,
                     [&](double) { publishedAtSignal.push_back(r.c->values().value(Control::Brightness).current); });
    r.c->set(Control::Brightness, 80, true);
    EXPECT_EQ(publishedAtSignal, (std::vector<qint64>{30}));
    EXPECT_EQ(r.fractions, (std::vector<double>{0.8}));
    EXPECT_EQ(r.c->values().value(Control::Brightness).current, 80);
}

// The rows fit a sixteenth of the range, or a sixty-fourth for fine steps, rounded and at least 1.
// For 100 that is 6.25 and 1.56, so 6 and 2; for 10 the fine step would round to 0 and is raised
// to 1.
TEST(MonitorControllerWrite, StepSizes)
{
    const struct {
        qint64 max, step, fine;
    } table[] = {{1, 1, 1}, {10, 1, 1}, {31, 2, 1}, {50, 3, 1}, {100, 6, 2}, {255, 16, 4}, {1000, 63, 16}};
    for (const auto& row : table) {
        EXPECT_EQ(MonitorController::stepSize(row.max, false), row.step) << row.max;
        EXPECT_EQ(MonitorController::stepSize(row.max, true), row.fine) << row.max;
    }
}

TEST(MonitorControllerWrite, StepClampsAndAlwaysShowsTheIndicator)
{
    WriteRig r([](FakeBackend& b) { b.values[Control::Brightness] = {98, 100}; });
    // No refresh was made, so the first step has to read the value itself. 98 plus 6 is cut to
    // 100; the second step changes nothing but still shows the indicator.
    spawn(r.c->step(Control::Brightness, true, false));
    spawn(r.c->step(Control::Brightness, true, false));
    EXPECT_EQ(r.shown, (std::vector<Shown>{{Control::Brightness, 100, 100, 42}, {Control::Brightness, 100, 100, 42}}));
    r.shown.clear();
    r.c->set(Control::Contrast, 1, false);
    // A fine step of 2 down from 1 would give -1, so it is cut to 0.
    spawn(r.c->step(Control::Contrast, false, true));
    EXPECT_EQ(r.shown, (std::vector<Shown>{{Control::Contrast, 0, 100, 42}}));
    EXPECT_EQ(r.fractions.size(), 2u); // key steps propagate brightness
}

// A step away from 0 ends the mute and forgets the level kept for it. The next mute then keeps the
// level reached by the step, here 1, and that is what comes back.
TEST(MonitorControllerWrite, MuteStepMute)
{
    WriteRig r;
    r.refresh();
    spawn(r.c->toggleMute());
    EXPECT_EQ(r.c->values().value(Control::Volume).current, 0);
    spawn(r.c->step(Control::Volume, true, true)); // volume steps by 1 even when fine; ends the mute
    EXPECT_EQ(r.c->values().value(Control::Volume).current, 1);
    spawn(r.c->toggleMute()); // mutes again instead of restoring 20
    EXPECT_EQ(r.c->values().value(Control::Volume).current, 0);
    spawn(r.c->toggleMute());
    EXPECT_EQ(r.c->values().value(Control::Volume).current, 1);
    EXPECT_EQ(r.shown.back(), (Shown{Control::Volume, 1, 100, 42}));
    EXPECT_EQ(r.c->settings().volume, 1);
}

// The rig has not been refreshed, so the step reads first. The monitor offers no contrast even
// then, and nothing is shown.
TEST(MonitorControllerWrite, StepWithoutTheValueDoesNothingAfterRefresh)
{
    WriteRig r([](FakeBackend& b) { b.values.remove(Control::Contrast); });
    spawn(r.c->step(Control::Contrast, true, false));
    EXPECT_TRUE(r.shown.empty());
    EXPECT_FALSE(r.c->canControl(Control::Contrast));
    EXPECT_TRUE(r.c->canControl(Control::Brightness));
}

TEST(MonitorControllerWrite, SwitchInputOutcomes)
{
    WriteRig r([](FakeBackend& b) { b.failSets = 1; });
    r.refresh();
    r.c->set(Control::Brightness, 5, false);
    // Long enough for the 50 ms write to fail and leave its error in the status.
    r.clock.advance(100);
    const QString writeError = r.c->status();
    ASSERT_FALSE(writeError.isEmpty());
    spawn(r.c->switchInput("0x11"));
    EXPECT_EQ(r.c->currentInput(), QString("0x11"));
    EXPECT_EQ(r.c->status(), writeError); // a good switch leaves the status alone
    r.backend().failSwitch = true;
    spawn(r.c->switchInput("0x12"));
    // The failed switch leaves the input of the last good one in place instead of the one asked
    // for.
    EXPECT_EQ(r.c->currentInput(), QString("0x11"));
    EXPECT_EQ(r.c->status(), L10n::format(L10n::text("Input switch failed: %@"), {"switch failed"}));
}

// One connection: what the monitor and the USB hubs report, what was learnt before, and what
// should follow from it.
struct ConnectCase {
    const char* name;
    // Empty when the monitor does not report which input is on screen.
    std::optional<QString> current;
    // The level the monitor reports, set against the saved 70 that connecting restores.
    qint64 brightnessNow;
    QStringList hubs;
    QStringList storedSignature;
    std::vector<std::string> writes; // switch and set calls, in order
    QStringList signature;
    bool event;
    friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

class MonitorControllerConnect : public ::testing::TestWithParam<ConnectCase> {};

// Connecting switches to the preferred input, restores saved levels that differ, and adds the hubs
// present to the monitor's stored signature.
TEST_P(MonitorControllerConnect, SwitchesRestoresAndLearnsHubs)
{
    const auto& p = GetParam();
    WriteRig r(
        [&](FakeBackend& b) {
            // Without a clock the switch and the writes take no virtual time, so onConnected has
            // ended when spawn returns.
            b.clock = nullptr;
            b.inputList = {{"0x11", "HDMI 1"}, {"0x1B", "USB-C"}};
            b.current = p.current;
            b.values[Control::Brightness] = {p.brightnessNow, 100};
        },
        [&](MonitorSettings& s) {
            s.preferredInputId = "0x1B";
            s.brightness = 70;
            s.networkHost = "10.0.0.8";
            s.usbSignature = p.storedSignature;
        });
    r.hubs = p.hubs;
    spawn(r.c->onConnected());
    std::vector<std::string> writes;
    // Keeps only calls that change the monitor, in their order; the readings in between are left
    // out.
    for (const auto& call : r.backend().calls) {
        if (call.rfind("set", 0) == 0 || call.rfind("switch", 0) == 0)
            writes.push_back(call);
    }
    EXPECT_EQ(writes, p.writes);
    EXPECT_EQ(r.c->settings().usbSignature, p.signature);
    EXPECT_EQ(!r.c->lastEvent().isEmpty(), p.event);
    EXPECT_EQ(r.c->settings().brightness, 70); // restoring saves nothing new
}

// The switch comes before the brightness, which is written only because 30 differs from 70. An
// unknown current input causes no switch. Five hubs at once leave the stored z:9 untouched, while
// a:1 and b:2 are merged with b:2 and c:3 into a sorted list without duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorControllerConnect,
    ::testing::Values(
        ConnectCase{"switchAndRestore", QString("0x11"), 30, {}, {}, {"switch 0x1B", "set brightness 70"}, {}, true},
        ConnectCase{"noCurrentInputNoSwitch", std::nullopt, 70, {}, {}, {}, {}, false},
        ConnectCase{"alreadyPreferred", QString("0x1B"), 70, {}, {}, {}, {}, false},
        ConnectCase{"fiveHubsIgnored", QString("0x1B"), 70, {"a:1", "b:2", "c:3", "d:4", "e:5"}, {"z:9"}, {}, {"z:9"}, false},
        ConnectCase{"twoHubsMergedSorted", QString("0x1B"), 70, {"b:2", "a:1"}, {"b:2", "c:3"}, {}, {"a:1", "b:2", "c:3"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The event text names the input rather than its id and lists only what was changed: no brightness
// or contrast was saved, so neither appears.
TEST(MonitorControllerWrite, LastEventReadsTimeAndEvents)
{
    WriteRig r([](FakeBackend& b) {
        b.clock = nullptr;
        b.inputList = {{"0x11", "HDMI 1"}, {"0x1B", "USB-C"}};
        b.current = "0x1B";
        b.values[Control::Volume] = {5, 100};
    }, [](MonitorSettings& s) {
        s.preferredInputId = "0x11";
        s.volume = 25;
    });
    spawn(r.c->onConnected());
    // Uses the rig's clock, which has not been advanced since onConnected ran, and the system's
    // short time format, so the check holds in any locale.
    const QString time = QLocale::system().toString(r.clock.now().time(), QLocale::ShortFormat);
    EXPECT_EQ(r.c->lastEvent(), time + ": " + L10n::format(L10n::text("input → %@"), {"HDMI 1"}) + ", "
                                    + L10n::text("volume") + " 25");
    EXPECT_EQ(r.c->currentInput(), QString("0x11"));
}
