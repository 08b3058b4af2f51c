#include "BackendFakes.h"

#include "app/core/Async.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kov;
using namespace kov::test;

namespace {

// One monitor whose DDC reading takes 100 ms of virtual time.
struct RefreshRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<ControllerEnvironment> env = std::make_shared<ControllerEnvironment>();
    bool usbCDisplay = false;
    std::shared_ptr<MonitorController> c;

    explicit RefreshRig(std::function<void(MonitorSettings&)> settings = {},
                        std::function<void(FakeBackend&)> configure = {})
    {
        auto slow = [this, configure](FakeBackend& b) {
            b.clock = &clock;
            b.readMs = 100;
            b.values = {{Control::Brightness, {30, 100}}};
            b.inputList = {{"0x0F", "DisplayPort 1"}, {"0x11", "HDMI 1"}, {"0x1B", "USB-C"}};
            b.current = "0x0F";
            if (configure)
                configure(b);
        };
        factory->configureDDC = slow;
        factory->configureNet = slow;
        env->usbCDisplay = [this] { return usbCDisplay; };
        if (settings)
            store.update("K", false, settings);
        Monitor m;
        m.displayID = 7;
        m.key = "K";
        m.name = "Test";
        m.ddc = token();
        c = std::make_shared<MonitorController>(m, store, factory, env);
    }

    static int reads(const FakeBackend& b) { return int(std::count(b.calls.begin(), b.calls.end(), "read")); }

    // Starts task and notes when it has ended.
    std::shared_ptr<bool> start(QCoro::Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        spawn([](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), done));
        return done;
    }
};

} // namespace

// The panel opening, the refresh button and the command line ask at once: one reading, and
// every caller returns when it has landed.
TEST(MonitorControllerRefresh, RefreshesAskedWhileOneRunsJoinIt)
{
    RefreshRig r;
    const auto first = r.start(r.c->refresh());
    const auto second = r.start(r.c->refresh());
    r.clock.advance(50);
    const auto third = r.start(r.c->refresh());
    EXPECT_TRUE(r.c->busy());
    EXPECT_FALSE(*first || *second || *third);
    r.clock.advance(50);
    EXPECT_TRUE(*first && *second && *third);
    EXPECT_EQ(RefreshRig::reads(*r.factory->lastDDC), 1);
    EXPECT_EQ(r.c->values().value(Control::Brightness).current, 30);
    EXPECT_FALSE(r.c->busy());

    // One asked after the reading has landed reads again.
    const auto later = r.start(r.c->refresh());
    r.clock.advance(100);
    EXPECT_TRUE(*later);
    EXPECT_EQ(RefreshRig::reads(*r.factory->lastDDC), 2);
}

// A refresh asked for after the method changed must not take the old method's reading: it
// waits for that one and then reads with the new method.
TEST(MonitorControllerRefresh, RefreshAfterAMethodChangeReadsAnew)
{
    RefreshRig r([](MonitorSettings& s) { s.control = ControlKind::Ddc; });
    const auto first = r.start(r.c->refresh());
    r.clock.advance(50);
    NetworkDevice tv;
    tv.kind = ControlKind::Webos;
    tv.host = "10.0.0.9";
    r.c->assignNetwork(tv);
    r.c->updateSettings([](MonitorSettings& s) { s.control = ControlKind::Webos; });
    const auto asked = r.start(r.c->refresh());
    r.clock.advance(50);
    EXPECT_TRUE(*first);
    EXPECT_FALSE(*asked);
    EXPECT_EQ(RefreshRig::reads(*r.factory->lastDDC), 1);
    r.clock.advance(100);
    EXPECT_TRUE(*asked);
    ASSERT_TRUE(r.factory->lastNet);
    // The settings change and the caller share the one reading of the new method.
    EXPECT_EQ(RefreshRig::reads(*r.factory->lastNet), 1);
    EXPECT_EQ(r.c->activeKind(), ControlKind::Webos);
}

// The connect actions' input switch on a computer with or without a display on USB-C. A
// guessed USB-C input on a computer wired over DisplayPort or HDMI would switch the monitor
// away from it; a stored preference is followed either way.
struct GuessCase {
    const char* name;
    std::optional<QString> stored; // the preferred input saved for the monitor
    bool usbCDisplay;
    std::vector<std::string> switches;
    friend void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.name; }
};

class MonitorControllerInputGuess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(MonitorControllerInputGuess, SwitchesToAGuessOnlyOverUsbC)
{
    const GuessCase& p = GetParam();
    RefreshRig r([&](MonitorSettings& s) { s.preferredInputId = p.stored; });
    r.usbCDisplay = p.usbCDisplay;
    const auto done = r.start(r.c->onConnected());
    r.clock.advance(1000);
    ASSERT_TRUE(*done);
    std::vector<std::string> switches;
    for (const auto& call : r.factory->lastDDC->calls) {
        if (call.rfind("switch", 0) == 0)
            switches.push_back(call);
    }
    EXPECT_EQ(switches, p.switches);
    EXPECT_EQ(r.c->currentInput(), p.switches.empty() ? QString("0x0F") : QString::fromStdString(p.switches[0].substr(7)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorControllerInputGuess,
    ::testing::Values(GuessCase{"guessOverUsbC", std::nullopt, true, {"switch 0x1B"}},
                      GuessCase{"noGuessWithoutUsbC", std::nullopt, false, {}},
                      GuessCase{"storedUnknownIdFallsToGuessOverUsbC", QString("0x99"), true, {"switch 0x1B"}},
                      GuessCase{"storedUnknownIdNoGuessWithoutUsbC", QString("0x99"), false, {}},
                      GuessCase{"storedHonouredWithoutUsbC", QString("0x11"), false, {"switch 0x11"}},
                      GuessCase{"storedUsbCHonouredWithoutUsbC", QString("0x1B"), false, {"switch 0x1B"}},
                      GuessCase{"storedAlreadyOnScreen", QString("0x0F"), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });
