#include "app/menu/takeover/BrightnessTakeover.h"

#include "menu/keys/KeysRig.h"
#include "platform/sim/SimDesktopServices.h"
#include "platform/sim/SimKeys.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kov;
using namespace kov::test;

namespace {

MonitorSpec takeoverMonitor(quint32 display, qint64 brightness, qint64 max, bool answers = true)
{
    return {display, display == 3 ? "Built-in" : "DELL U2720Q", answers, {{Control::Brightness, {brightness, max}}}};
}

// The keys rig's desktop (displays 1 and 2 external, 3 the built-in panel) with a software
// brightness per display and the takeover over its monitors.
struct TakeoverRig {
    SimKeys keys;
    KeysRig rig;
    SimSystemBrightness system{&rig.displays};
    std::unique_ptr<BrightnessTakeover> takeover;

    std::map<quint32, std::vector<qint64>> sets;

    explicit TakeoverRig(const std::vector<MonitorSpec>& specs)
        : rig(keys, specs)
    {
        rig.platform.systemBrightness = &system;
        takeover = std::make_unique<BrightnessTakeover>(rig.platform, [this] { return rig.monitors; });
        // Every brightness the monitors are given, as published.
        for (const auto& m : rig.monitors) {
            MonitorController* c = m.get();
            auto now = [c]() -> std::optional<qint64> {
                const auto it = c->values().find(Control::Brightness);
                return it == c->values().end() ? std::nullopt : std::optional(it->current);
            };
            QObject::connect(c, &MonitorController::valuesChanged, c, [this, c, now, last = now()]() mutable {
                const auto value = now();
                if (value && value != last)
                    sets[c->monitor().displayID].push_back(*value);
                last = value;
            });
        }
    }

    MonitorController& monitor(quint32 display)
    {
        for (const auto& m : rig.monitors) {
            if (m->monitor().displayID == display)
                return *m;
        }
        throw std::runtime_error("no such monitor");
    }
    qint64 brightness(quint32 display) { return monitor(display).values().value(Control::Brightness).current; }
    double sys(quint32 display) { return system.brightness(display).value_or(-1); }
    // Brightness values the monitor was given since the last call.
    std::vector<qint64> written(quint32 display) { return std::exchange(sets[display], {}); }
    void poll() { rig.clock.advance(BrightnessTakeover::intervalMs); }
};

struct MoveCase {
    const char* name;
    qint64 max;
    qint64 start;
    std::vector<double> moves; // one per poll; NAN: no change at that poll
    std::vector<qint64> written;
    qint64 brightness;
    // The software value left at the end: parked, unless nothing counted as a move.
    double system = BrightnessTakeover::parked;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class TakeoverMoves : public testing::TestWithParam<MoveCase> {};

// Each move is read at the next poll; then the value is left alone until it settles.
TEST_P(TakeoverMoves, SetsTheMonitorByTheShareOfItsRange)
{
    const MoveCase& c = GetParam();
    TakeoverRig t({takeoverMonitor(1, c.start, c.max)});
    t.written(1);
    t.takeover->start();
    t.poll();
    ASSERT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12) << "the first poll parks";
    EXPECT_EQ(t.written(1), std::vector<qint64>{}) << "and does nothing else";

    for (double v : c.moves) {
        if (!std::isnan(v))
            t.system.move(1, v);
        t.poll();
    }
    t.rig.clock.advance(BrightnessTakeover::settleMs + 2 * BrightnessTakeover::intervalMs);
    EXPECT_EQ(t.written(1), c.written);
    EXPECT_EQ(t.brightness(1), c.brightness);
    EXPECT_NEAR(t.sys(1), c.system, 1e-12) << "parked again once still";
}

INSTANTIATE_TEST_SUITE_P(
    Moves, TakeoverMoves,
    testing::Values(MoveCase{"DragDownByHalf", 100, 50, {0.499}, {0}, 0},
                    MoveCase{"DragToAQuarter", 100, 50, {0.749}, {25}, 25},
                    MoveCase{"SmallDragRoundsToTheNearest", 100, 50, {0.936}, {44}, 44},
                    MoveCase{"HalfStepRoundsAwayFromZero", 100, 50, {0.994}, {49}, 49},
                    MoveCase{"DragFollowedStepByStep", 100, 50, {0.899, 0.799, NAN, 0.849}, {40, 30, 35}, 35},
                    MoveCase{"PushToTop", 100, 50, {1.0}, {56}, 56},
                    MoveCase{"PushToTopWithFifteenSteps", 15, 5, {1.0}, {6}, 6},
                    MoveCase{"PushToTopWith255Steps", 255, 100, {1.0}, {115}, 115},
                    MoveCase{"PushToTopNeverPassesMax", 100, 98, {1.0}, {100}, 100},
                    MoveCase{"PushToTopWithMaxZero", 0, 0, {1.0}, {1}, 1},
                    MoveCase{"DownAndBackPastTheTopIsNoStep", 100, 50, {0.9, 1.0}, {40, 50}, 50},
                    MoveCase{"NeverBelowZero", 100, 50, {0.1}, {0}, 0},
                    MoveCase{"NoiseAboveIsNoMove", 100, 50, {0.9991}, {}, 50, 0.9991},
                    MoveCase{"NoiseBelowIsNoMove", 100, 50, {0.9989}, {}, 50, 0.9989}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// A night light writes its tinted curve at full every few seconds: each time the curve is
// parked again with its tint and the monitor stays put; a move after it is still followed.
TEST(BrightnessTakeover, ATintWrittenAtFullIsKeptNotAPushToTheTop)
{
    TakeoverRig t({takeoverMonitor(1, 6, 100)});
    t.takeover->start();
    t.poll();
    for (int i = 0; i < 3; ++i) {
        t.system.tint(1);
        t.poll();
        EXPECT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12) << "write " << i;
        t.rig.clock.advance(3000);
    }
    EXPECT_EQ(t.written(1), std::vector<qint64>{});
    EXPECT_EQ(t.brightness(1), 6);

    t.system.move(1, 0.949);
    t.poll();
    EXPECT_EQ(t.brightness(1), 1);
}

TEST(BrightnessTakeover, PollsOnlyWhileRunning)
{
    TakeoverRig t({takeoverMonitor(1, 50, 100)});
    const int idle = t.rig.clock.pendingCount();
    t.takeover->start();
    EXPECT_TRUE(t.takeover->isRunning());
    EXPECT_EQ(t.rig.clock.pendingCount(), idle + 1);
    t.takeover->start(); // already running: no second timer
    EXPECT_EQ(t.rig.clock.pendingCount(), idle + 1);
    t.takeover->stop();
    EXPECT_FALSE(t.takeover->isRunning());
    EXPECT_EQ(t.rig.clock.pendingCount(), idle) << "no timer at all when stopped";

    // Without a software brightness on the desktop there is nothing to poll.
    t.rig.platform.systemBrightness = nullptr;
    BrightnessTakeover none(t.rig.platform, [&] { return t.rig.monitors; });
    none.start();
    EXPECT_FALSE(none.isRunning());
}

// On, but with no monitor to follow, the takeover has no timer at all; it polls again
// when a monitor comes, and sleeps again when the last one goes. A monitor without a
// method (it answers nothing) or the built-in panel gives it nothing to follow either.
TEST(BrightnessTakeover, SleepsWhileThereIsNoMonitorToFollow)
{
    {
        TakeoverRig t({takeoverMonitor(2, 50, 100, false), takeoverMonitor(3, 50, 100)});
        t.takeover->start();
        EXPECT_TRUE(t.takeover->isRunning());
        EXPECT_FALSE(t.takeover->isPolling());
    }
    TakeoverRig t({takeoverMonitor(1, 50, 100)});
    QList<MonitorControllerPtr> shown;
    BrightnessTakeover takeover(t.rig.platform, [&] { return shown; });
    const int idle = t.rig.clock.pendingCount();
    takeover.start();
    EXPECT_TRUE(takeover.isRunning());
    EXPECT_FALSE(takeover.isPolling());
    EXPECT_EQ(t.rig.clock.pendingCount(), idle);

    shown = t.rig.monitors;
    takeover.controllersChanged();
    EXPECT_TRUE(takeover.isPolling());
    t.rig.clock.advance(BrightnessTakeover::intervalMs);
    EXPECT_DOUBLE_EQ(t.sys(1), BrightnessTakeover::parked);

    shown.clear();
    t.rig.clock.advance(BrightnessTakeover::intervalMs);
    EXPECT_FALSE(takeover.isPolling());
    EXPECT_TRUE(takeover.isRunning());
    EXPECT_EQ(t.rig.clock.pendingCount(), idle);
}

// A monitor on a display the windowing system does not show (a kernel connector with no
// output of its own) has no software brightness to follow: with only such a monitor the
// takeover sleeps, and beside a followable one it is never read or parked.
TEST(BrightnessTakeover, SleepsForADisplayWithNoSoftwareBrightness)
{
    constexpr quint32 kernelOnly = 0x40000005;
    {
        TakeoverRig t({takeoverMonitor(kernelOnly, 50, 100)});
        ASSERT_TRUE(t.monitor(kernelOnly).activeKind());
        ASSERT_FALSE(t.system.canChange(kernelOnly));
        const int idle = t.rig.clock.pendingCount();
        t.takeover->start();
        EXPECT_TRUE(t.takeover->isRunning());
        EXPECT_FALSE(t.takeover->isPolling());
        EXPECT_EQ(t.rig.clock.pendingCount(), idle);
    }
    TakeoverRig t({takeoverMonitor(kernelOnly, 50, 100), takeoverMonitor(1, 50, 100)});
    t.takeover->start();
    EXPECT_TRUE(t.takeover->isPolling());
    t.poll();
    EXPECT_DOUBLE_EQ(t.sys(1), BrightnessTakeover::parked);
    EXPECT_EQ(t.system.writes(), 1);
    // The last followable display goes: the takeover sleeps again.
    t.rig.displays.setDisplays({});
    t.poll();
    EXPECT_FALSE(t.takeover->isPolling());
}

TEST(BrightnessTakeover, ParksAgainOnlyAfterTheValueStoodStillForASettle)
{
    TakeoverRig t({takeoverMonitor(1, 50, 100)});
    t.takeover->start();
    t.poll();
    t.system.move(1, 0.749);
    t.poll();
    EXPECT_EQ(t.brightness(1), 25);
    // Exactly the settle time since the last change is not yet more than it.
    t.rig.clock.advance(BrightnessTakeover::settleMs);
    EXPECT_NEAR(t.sys(1), 0.749, 1e-12);
    t.poll();
    EXPECT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12);
    EXPECT_EQ(t.brightness(1), 25) << "the monitor keeps its brightness";
    // A new move starts from where the monitor now stands.
    t.system.move(1, 0.899);
    t.poll();
    EXPECT_EQ(t.brightness(1), 15);
}

TEST(BrightnessTakeover, LeavesAloneWhatItCannotControl)
{
    // Display 2 answers no method; display 3 is the built-in panel; display 1 cannot be read.
    TakeoverRig t({takeoverMonitor(1, 50, 100), takeoverMonitor(2, 50, 100, false), takeoverMonitor(3, 50, 100)});
    t.system.move(2, 0.6);
    t.system.move(3, 0.4);
    t.system.setUnreadable(1, true);
    t.takeover->start();
    for (int i = 0; i < 5; ++i)
        t.poll();
    EXPECT_EQ(t.system.writes(), 0);
    EXPECT_NEAR(t.sys(2), 0.6, 1e-12);
    EXPECT_NEAR(t.sys(3), 0.4, 1e-12);

    t.system.setUnreadable(1, false);
    t.poll();
    EXPECT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12);
    t.takeover->stop();
    EXPECT_NEAR(t.sys(2), 0.6, 1e-12);
    EXPECT_NEAR(t.sys(3), 0.4, 1e-12);
}

// A display that goes away and comes back is parked anew, whatever value it comes back
// with, and that value is not taken as a move.
TEST(BrightnessTakeover, AReconnectedDisplayIsParkedAgain)
{
    TakeoverRig t({takeoverMonitor(1, 50, 100)});
    t.takeover->start();
    t.poll();
    t.written(1);
    const MonitorControllerPtr gone = t.rig.monitors.takeFirst();
    t.rig.displays.disconnectDisplay(1);
    t.poll();

    DisplayInfo back;
    back.id = 1;
    back.screenName = QStringLiteral("DP-1");
    t.rig.displays.connectDisplay(back);
    t.system.move(1, 0.5);
    t.rig.monitors.prepend(gone);
    t.takeover->controllersChanged(); // as the display manager says
    t.poll();
    EXPECT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12);
    t.rig.clock.advance(1000);
    EXPECT_EQ(t.written(1), std::vector<qint64>{});
    EXPECT_EQ(t.brightness(1), 50);
}

// Stopping gives every parked display the value it was found at, or full: one parked, one
// left in the middle of a move, one found dimmed by software; nothing else is touched.
TEST(BrightnessTakeover, StopGivesEveryParkedDisplayItsValueBack)
{
    TakeoverRig t({takeoverMonitor(1, 50, 100), takeoverMonitor(2, 50, 100), takeoverMonitor(3, 50, 100)});
    t.system.move(2, 0.7);
    t.system.move(3, 0.3);
    t.takeover->start();
    t.poll();
    t.system.move(1, 0.5);
    t.poll();
    EXPECT_EQ(t.brightness(1), 0);
    t.takeover->stop();
    EXPECT_NEAR(t.sys(1), 1.0, 1e-12);
    EXPECT_NEAR(t.sys(2), 0.7, 1e-12);
    EXPECT_NEAR(t.sys(3), 0.3, 1e-12) << "the built-in panel is never touched";
    EXPECT_EQ(t.brightness(1), 0);

    // Started again: parks every display anew; going away with the program gives back too.
    t.takeover->start();
    t.poll();
    EXPECT_NEAR(t.sys(1), BrightnessTakeover::parked, 1e-12);
    t.takeover.reset();
    EXPECT_NEAR(t.sys(1), 1.0, 1e-12);
    EXPECT_NEAR(t.sys(2), 0.7, 1e-12);
}

} // namespace
