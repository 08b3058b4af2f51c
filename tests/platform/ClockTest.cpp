/*
 * Pins down the VirtualClock behaviour that tests on virtual time build on. Time moves through
 * advance(), which runs timers in due order and shows each callback its own due time; posted
 * callbacks wait for runPending(). A timer lives only as long as its handle, so the tests keep the
 * handles in variables.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using kov::VirtualClock;

TEST(VirtualClock, RunsTimersInDueOrderAndOnlyWhenDue)
{
    VirtualClock clock;
    std::vector<int> ran;
    auto a = clock.singleShot(300, [&] { ran.push_back(300); });
    auto b = clock.singleShot(100, [&] { ran.push_back(100); });
    auto c = clock.singleShot(100, [&] { ran.push_back(101); }); // same due time: first scheduled first
    clock.advance(99);
    EXPECT_TRUE(ran.empty());
    // Reaches exactly 100 ms: a timer runs at its due time, not just after it.
    clock.advance(1);
    EXPECT_EQ(ran, (std::vector<int>{100, 101}));
    clock.advance(500);
    EXPECT_EQ(ran, (std::vector<int>{100, 101, 300}));
    EXPECT_EQ(clock.monotonicMs(), 600);
}

TEST(VirtualClock, CancelledOrDestroyedTimersNeverRun)
{
    VirtualClock clock;
    int ran = 0;
    auto a = clock.singleShot(10, [&] { ++ran; });
    {
        // Leaving this block destroys the handle, which must cancel the timer just as cancel()
        // does.
        auto b = clock.singleShot(10, [&] { ++ran; });
    }
    a->cancel();
    clock.advance(100);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(a->isActive());
}

TEST(VirtualClock, RepeatingTimerAndTimersScheduledByCallbacks)
{
    VirtualClock clock;
    std::vector<qint64> ticks;
    // Declared outside the callback so the timer it schedules outlives that call.
    kov::TimerHandle chained;
    auto rep = clock.repeating(1000, [&] {
        ticks.push_back(clock.monotonicMs());
        if (ticks.size() == 1)
            chained = clock.singleShot(500, [&] { ticks.push_back(-clock.monotonicMs()); });
    });
    clock.advance(3000);
    // The first tick at 1000 schedules a one-shot for 1500, logged as negative to tell it apart.
    // The same advance(3000) runs it, between the ticks at 1000 and 2000.
    EXPECT_EQ(ticks, (std::vector<qint64>{1000, -1500, 2000, 3000}));
    rep->cancel();
    clock.advance(5000);
    EXPECT_EQ(ticks.size(), 4u);
}

TEST(VirtualClock, PostRunsOnNextTurnInOrder)
{
    VirtualClock clock;
    std::vector<int> ran;
    clock.post([&] { ran.push_back(1); });
    clock.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    clock.runPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

namespace {
QCoro::Task<> sleeper(kov::Clock& clock, std::vector<qint64>& log)
{
    log.push_back(clock.monotonicMs());
    co_await clock.sleep(250);
    log.push_back(clock.monotonicMs());
}
} // namespace

TEST(VirtualClock, AwaitableSleepResumesAtDueTime)
{
    VirtualClock clock;
    std::vector<qint64> log;
    // A QCoro task starts at once and runs to its first suspension, so the first entry is logged
    // before time moves.
    auto task = sleeper(clock, log);
    EXPECT_EQ(log.size(), 1u);
    clock.advance(249);
    EXPECT_EQ(log.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], 250);
    EXPECT_TRUE(task.isReady());
}

TEST(VirtualClock, WallTimeFollowsVirtualTime)
{
    VirtualClock clock;
    // Half a minute before midnight, so adding 45 seconds also crosses into the next day, at
    // 00:00:15.
    const QDateTime start(QDate(2026, 3, 1), QTime(23, 59, 30));
    clock.setWallStart(start);
    clock.advance(45'000);
    EXPECT_EQ(clock.now(), start.addSecs(45));
}
