#include "platform/Platform.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Session and service managers end a program with SIGTERM, SIGHUP or SIGINT: the event loop
// ends as on Quit, so quitting work runs. Each case runs in a child process of its own, as
// the handlers stay for the life of the process.
class QuitOnSignalsDeathTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(QuitOnSignalsDeathTest, SignalEndsTheEventLoopCleanly)
{
    const int sig = GetParam();
    EXPECT_EXIT(
        {
            kov::installQuitOnSignals();
            bool quitting = false;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
            QTimer::singleShot(0, [sig] { std::raise(sig); });
            // Only a guard: the signal ends the loop long before.
            QTimer::singleShot(60000, [] { std::_Exit(9); });
            const int status = QCoreApplication::exec();
            std::fprintf(stderr, "status=%d quitting=%d\n", status, int(quitting));
            std::_Exit(status == 0 && quitting ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "status=0 quitting=1");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitOnSignalsDeathTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

// A second signal while the first is still being handled ends the process at once: a quit
// that hangs can still be interrupted.
TEST(QuitOnSecondSignalDeathTest, EndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kov::installQuitOnSignals();
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
