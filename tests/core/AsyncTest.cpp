/*
 * Checks how coroutine tasks end, whether started through spawn() or held by a TaskOwner, and
 * which log levels are on by default. Time comes from a VirtualClock, so a pause runs out only
 * when a test calls advance(), and the result can be read right after that call. Outcomes are seen
 * through captured log lines and through flags in shared_ptrs, which stay readable once the
 * coroutine or the object around it is gone.
 */
#include "app/core/Async.h"
#include "app/core/Log.h"
#include "app/core/TaskOwner.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include "fixtures/LogCapture.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kov {
namespace {

enum class Ending { Normally, StdException, OtherType };

// Named coroutines, not lambdas: see docs/coroutines.md.
QCoro::Task<> endAfter(Clock* clock, qint64 ms, Ending ending)
{
    // With a null clock nothing on the path suspends, so the body runs straight to its return or
    // throw. With a clock the ending comes from within advance().
    if (clock)
        co_await clock->sleep(ms);
    if (ending == Ending::StdException)
        throw std::runtime_error("disk on fire");
    // An int has no what(), so a handler for std::exception alone would miss it. The log line can
    // only say that the type is unknown.
    if (ending == Ending::OtherType)
        throw 42;
}

TEST(Spawn, AnEscapedExceptionIsLoggedInTheGivenArea)
{
    const struct {
        const char* name;
        qint64 pauseMs; // 0: ends before spawn() returns
        Ending ending;
        const char* logged; // nullptr: nothing at all
    } cases[] = {
        {"throws at once", 0, Ending::StdException, "disk on fire"},
        {"throws after a pause", 50, Ending::StdException, "disk on fire"},
        {"throws something that is no std::exception", 50, Ending::OtherType, "unknown type"},
        {"ends normally", 50, Ending::Normally, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capture and clock are new for each case, so a line logged by one case cannot satisfy the
        // count of the next.
        test::LogCapture logs;
        VirtualClock clock;
        spawn(endAfter(c.pauseMs ? &clock : nullptr, c.pauseMs, c.ending), lcDdc);
        if (c.pauseMs) {
            EXPECT_TRUE(logs.all().isEmpty()) << "logged before the task ended";
            clock.advance(c.pauseMs);
        }
        // Exactly one line is expected, so both a lost exception and one reported twice fail. The
        // first pattern pins area and level, the second the message.
        if (c.logged)
            EXPECT_EQ(logs.matching({"kovantri.ddc|warning|", c.logged}).size(), 1) << logs.all().join('\n').toStdString();
        else
            EXPECT_TRUE(logs.all().isEmpty()) << logs.all().join('\n').toStdString();
    }
}

TEST(LogCategories, EveryAreaIsQuietUnlessTurnedOn)
{
    // Rules from this variable override the built-in defaults, so the levels below would describe
    // the environment and not the program.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES decides here";
    const struct {
        LogCategory category;
        const char* name;
    } areas[] = {
        {lcApp, "kovantri.app"},           {lcMonitors, "kovantri.monitors"},
        {lcDdc, "kovantri.ddc"},           {lcWebos, "kovantri.webos"},
        {lcSamsung, "kovantri.samsung"},   {lcSsdp, "kovantri.ssdp"},
        {lcUsb, "kovantri.usb"},           {lcAudio, "kovantri.audio"},
        {lcKeys, "kovantri.keys"},         {lcWindows, "kovantri.windows"},
        {lcUpdate, "kovantri.update"},     {lcSettings, "kovantri.settings"},
        // The platform's categories share the app's names, so one rule shows both sides.
        {lcPlatformDdc, "kovantri.ddc"},   {lcPlatformDisplays, "kovantri.displays"},
        {lcPlatformUsb, "kovantri.usb"},   {lcPlatformCredentials, "kovantri.credentials"},
        {lcPlatformSettings, "kovantri.settings"}, {lcPlatformAudio, "kovantri.audio"},
        {lcPlatformKeys, "kovantri.keys"}, {lcPlatformWindows, "kovantri.windows"},
    };
    for (const auto& a : areas) {
        const QLoggingCategory& category = a.category();
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(category.categoryName(), a.name);
        EXPECT_FALSE(category.isDebugEnabled());
        EXPECT_FALSE(category.isInfoEnabled());
        EXPECT_TRUE(category.isWarningEnabled()); // faults of the program still show
    }
    {
        test::LogCapture logs; // turns kovantri.* on, as a user's rule would
        EXPECT_TRUE(lcDdc().isDebugEnabled());
        EXPECT_TRUE(lcPlatformDdc().isDebugEnabled());
    }
    // The capture's rules must end with its scope, or debug output would stay on for the tests
    // that follow.
    EXPECT_FALSE(lcDdc().isDebugEnabled());
}

// A feature with a polling loop, its owner declared last.
struct Poller {
    explicit Poller(Clock& clock) : tasks(clock, lcUpdate) {}

    // Parameters are copied into the coroutine frame, so the loop holds its own reference to the
    // flag. self stays a plain pointer and may be used only after pause() returned true.
    static QCoro::Task<> poll(Poller* self, std::shared_ptr<bool> ended, StopToken stop)
    {
        for (;;) {
            const bool due = co_await stop.pause(100); // into a variable: docs/coroutines.md
            if (!due)
                break;
            ++self->ticks; // never after the owner stopped: the poller may be gone
        }
        *ended = true;
    }
    void start()
    {
        // The captures are handed over as arguments, so the running coroutine does not depend on
        // how long this closure lives.
        tasks.start([this, ended = ended](StopToken stop) { return poll(this, ended, stop); });
    }

    int ticks = 0;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    // Members are destroyed in reverse order, so this one goes first, and loops that its
    // destructor resumes still find the other members alive.
    TaskOwner tasks;
};

TEST(TaskOwner, LoopsEndWhenTheOwnerStops)
{
    enum class Stop { ByHand, AtQuit, ByDestruction };
    for (Stop how : {Stop::ByHand, Stop::AtQuit, Stop::ByDestruction}) {
        SCOPED_TRACE(int(how));
        VirtualClock clock;
        auto poller = std::make_unique<Poller>(clock);
        poller->start();
        // A second start() adds a second loop to the same owner; both count into the same ticks.
        poller->start();
        EXPECT_EQ(poller->tasks.running(), 2);
        // Each loop ticks at 100, 200 and 300 ms, so two loops make 6. The remaining 50 ms leave
        // both in the middle of a pause, which the stop then has to cut short.
        clock.advance(350);
        EXPECT_EQ(poller->ticks, 6);

        // Copied out because the ByDestruction case frees the poller before the flag is read.
        const std::shared_ptr<bool> ended = poller->ended;
        switch (how) {
        case Stop::ByHand:
            poller->tasks.stop();
            break;
        case Stop::AtQuit:
            // Invoking the signal through its meta-method runs directly connected handlers within
            // this call, without ending the test process.
            QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit).invoke(QCoreApplication::instance(), Qt::DirectConnection);
            break;
        case Stop::ByDestruction:
            poller.reset();
            break;
        }
        // Ended inside the stop, not at the next tick.
        EXPECT_TRUE(*ended);
        EXPECT_EQ(clock.pendingCount(), 0);
        if (poller) {
            EXPECT_TRUE(poller->tasks.stopped());
            EXPECT_EQ(poller->tasks.running(), 0);
            poller->start(); // too late: nothing starts
            EXPECT_EQ(poller->tasks.running(), 0);
            // Long enough for ten more ticks of any loop that survived, so an unchanged count
            // shows that none did.
            clock.advance(1000);
            EXPECT_EQ(poller->ticks, 6);
        }
    }
}

// sawStop stays empty until the sleep is over, then holds what the token said. The test can so
// tell "not yet resumed" from "resumed without seeing the stop".
QCoro::Task<> waitElsewhere(Clock& clock, StopToken stop, std::shared_ptr<std::optional<bool>> sawStop)
{
    co_await clock.sleep(500); // not the owner's pause: stop() cannot cut it short
    *sawStop = stop.stopRequested();
    if (*sawStop && **sawStop)
        co_return;
    // Reached only if the stop was not seen. It would add a second warning and break the final
    // count in the test.
    throw std::logic_error("went on after the stop");
}

QCoro::Task<> failLater(StopToken stop)
{
    co_await stop.pause(10);
    throw std::runtime_error("poll failed");
}

TEST(TaskOwner, TasksWaitingElsewhereSeeTheStopAndFailuresAreLogged)
{
    test::LogCapture logs;
    VirtualClock clock;
    TaskOwner owner(clock, lcUpdate);
    auto sawStop = std::make_shared<std::optional<bool>>();
    owner.start([&clock, sawStop](StopToken stop) { return waitElsewhere(clock, stop, sawStop); });
    owner.start([](StopToken stop) { return failLater(stop); });
    EXPECT_EQ(owner.running(), 2);

    // Ends the pause of failLater at 10 ms, while the other task still has 490 ms to sleep.
    clock.advance(10);
    EXPECT_EQ(owner.running(), 1); // the failed one is no longer counted
    EXPECT_EQ(logs.matching({"kovantri.update|warning|", "poll failed"}).size(), 1) << logs.all().join('\n').toStdString();

    owner.stop();
    EXPECT_EQ(owner.running(), 1); // still in its own wait
    // Takes the time to 510 ms, past the end of the 500 ms sleep. Only now can the task look at
    // its token and leave the count.
    clock.advance(500);
    ASSERT_TRUE(sawStop->has_value());
    EXPECT_TRUE(**sawStop);
    EXPECT_EQ(owner.running(), 0);
    // Still the one warning from failLater: a task that returns after a stop logs nothing.
    EXPECT_EQ(logs.matching({"warning"}).size(), 1) << logs.all().join('\n').toStdString();
}

} // namespace
} // namespace kov
