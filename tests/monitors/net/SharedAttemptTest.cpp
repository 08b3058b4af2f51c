/*
 * Checks how overlapping calls to one SharedAttempt are merged: callers that arrive while a run is
 * going wait for that run and get its success or failure. Each run counts its start and then
 * sleeps on a virtual clock, so a test decides when it ends by advancing the clock, and reads from
 * the counter how many runs there were. Forgetting a run cuts it off from later callers, but not
 * from those already waiting for it.
 */
#include "monitors/webos/WebOSTestSupport.h"

#include "app/monitors/net/SharedAttempt.h"

#include <stdexcept>

using namespace kov;
using namespace kov::test;

namespace {

// A run that ends when the clock passes 10 ms, failing when asked to.
struct Runs {
    VirtualClock clock;
    int started = 0;
    bool failing = false;

    QCoro::Task<> once()
    {
        ++started;
        // Read before the sleep, so a run keeps the outcome chosen at its start.
        const bool fail = failing;
        co_await clock.sleep(10);
        if (fail)
            throw std::runtime_error("refused");
    }
};

} // namespace

TEST(SharedAttempt, OverlappingCallersShareOneRunAndItsOutcome)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "succeeding");
        Runs runs;
        runs.failing = failing;
        SharedAttempt attempt;
        auto first = start(attempt.run([&] { return runs.once(); }));
        auto second = start(attempt.run([&] { return runs.once(); }));
        EXPECT_TRUE(attempt.running());
        EXPECT_FALSE(first->done || second->done);
        runs.clock.advance(10);
        ASSERT_TRUE(first->done && second->done);
        EXPECT_EQ(runs.started, 1);
        EXPECT_EQ(first->failed(), failing);
        EXPECT_EQ(second->failed(), failing);
        EXPECT_FALSE(attempt.running());

        // Once it has ended, the next call starts a run of its own.
        auto third = start(attempt.run([&] { return runs.once(); }));
        runs.clock.advance(10);
        EXPECT_TRUE(third->done);
        EXPECT_EQ(runs.started, 2);
    }
}

TEST(SharedAttempt, AfterForgetANewRunStartsAndTheOldOneStillEndsForItsWaiters)
{
    Runs runs;
    SharedAttempt attempt;
    auto first = start(attempt.run([&] { return runs.once(); }));
    auto joined = start(attempt.run([&] { return runs.once(); }));
    attempt.forget();
    // The first run spans 0 to 10 ms and the fresh one 5 to 15, so their ends can be checked
    // apart.
    runs.clock.advance(5);
    auto fresh = start(attempt.run([&] { return runs.once(); }));
    EXPECT_EQ(runs.started, 2);
    runs.clock.advance(5);
    EXPECT_TRUE(first->succeeded());
    EXPECT_TRUE(joined->succeeded());
    EXPECT_FALSE(fresh->done);
    // The old run's end leaves the fresh one in place for later callers.
    EXPECT_TRUE(attempt.running());
    // Joins the fresh run at 10 ms, so both end at 15 and the count stays at 2.
    auto late = start(attempt.run([&] { return runs.once(); }));
    runs.clock.advance(5);
    EXPECT_TRUE(fresh->succeeded());
    EXPECT_TRUE(late->succeeded());
    EXPECT_EQ(runs.started, 2);
}
