#include "platform/linux/LinuxSessionInstance.h"

#include "fixtures/DBusFakes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::turnUntil;

// The first start holds the well-known name; a later one (another connection, as another
// process has) finds it held, asks the first to show its panel and is told to end. Once the
// first is gone, the next start holds the name again.
TEST(SessionInstance, OnTheSessionBusTheFirstStartHoldsItAndALaterOneAsks)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    const QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first-start");
    SessionClaim first = BusSessionInstance::claim(firstBus);
    ASSERT_TRUE(first.held);
    EXPECT_FALSE(first.askedRunning);
    int shown = 0;
    QObject::connect(first.held.get(), &SessionInstance::showRequested, [&] { ++shown; });

    // The later start waits for the first's answer, which comes from this thread: it asks
    // from a thread of its own.
    auto later = [](const QString& name) {
        SessionClaim claim = BusSessionInstance::claim(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        return std::make_tuple(bool(claim.held), claim.askedRunning, claim.problem);
    };
    auto second = QtConcurrent::run(later, QStringLiteral("second-start"));
    ASSERT_TRUE(turnUntil([&] { return second.isFinished(); }, 10000));
    const auto [secondHeld, secondAsked, secondProblem] = second.result();
    EXPECT_FALSE(secondHeld);
    EXPECT_TRUE(secondAsked);
    EXPECT_TRUE(secondProblem.isEmpty()) << secondProblem.toStdString();
    EXPECT_EQ(shown, 1);

    first.held.reset();
    auto third = QtConcurrent::run(later, QStringLiteral("third-start"));
    ASSERT_TRUE(turnUntil([&] { return third.isFinished(); }, 10000));
    EXPECT_TRUE(std::get<0>(third.result())) << "the name was given back";
    EXPECT_FALSE(std::get<1>(third.result()));
}

// Without a bus: a lock and a local socket in a folder of the user's own.
TEST(SessionInstance, WithoutABusALockAndASocketDoTheSame)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("kovantri");
    SessionClaim first = SocketSessionInstance::claim(folder);
    ASSERT_TRUE(first.held);
    EXPECT_TRUE(first.problem.isEmpty()) << first.problem.toStdString();
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
    int shown = 0;
    QObject::connect(first.held.get(), &SessionInstance::showRequested, [&] { ++shown; });

    SessionClaim second = SocketSessionInstance::claim(folder);
    EXPECT_FALSE(second.held);
    EXPECT_TRUE(second.askedRunning);
    EXPECT_TRUE(second.problem.isEmpty()) << second.problem.toStdString();
    ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));

    first.held.reset();
    SessionClaim third = SocketSessionInstance::claim(folder);
    EXPECT_TRUE(third.held) << "the lock was given back";
    EXPECT_FALSE(third.askedRunning);
}

// The copy holds the name and the lock together, so a start that does not reach the same
// bus (a terminal without the session's bus) finds it too, and a copy started without a bus
// is found by a later start that has one.
TEST(SessionInstance, TheBusNameAndTheLockAreHeldTogether)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("kovantri");
    const QDBusConnection noBus(QStringLiteral("no-bus-at-all"));
    const QDBusConnection watcher = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "name-watcher");
    auto nameHeld = [&] { return watcher.interface()->isServiceRegistered(BusSessionInstance::serviceName).value(); };

    {
        SessionClaim onBus = claimLinuxSessionInstance(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "with-bus-first"), folder);
        ASSERT_TRUE(onBus.held);
        EXPECT_TRUE(nameHeld());
        int shown = 0;
        QObject::connect(onBus.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
        const SessionClaim withoutBus = claimLinuxSessionInstance(noBus, folder);
        EXPECT_TRUE(withoutBus.askedRunning);
        EXPECT_FALSE(withoutBus.held);
        ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));
    }
    EXPECT_FALSE(nameHeld());

    SessionClaim withoutBus = claimLinuxSessionInstance(noBus, folder);
    ASSERT_TRUE(withoutBus.held);
    int shown = 0;
    QObject::connect(withoutBus.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
    const SessionClaim onBus =
        claimLinuxSessionInstance(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "with-bus-later"), folder);
    EXPECT_TRUE(onBus.askedRunning);
    EXPECT_FALSE(onBus.held);
    EXPECT_FALSE(nameHeld()) << "the later start gave the name back";
    ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));
}

// A holder of the name that does not take the request (a program that took the name and
// never answers, or one without our object) is no copy of ours when the lock is free: the
// start runs without the name and says why. With the lock held, a copy runs: the start ends.
TEST(SessionInstance, AHolderOfTheNameThatDoesNotAnswerYieldsToAFreeLock)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-dbus.sh";
    struct Case {
        const char* name;
        bool silent;   // never answers; else answers that there is no such object
        bool lockHeld; // a copy holds the lock in the runtime folder
        bool starts;
    };
    const Case cases[] = {
        {"silentHolderFreeLock", true, false, true},
        {"foreignHolderFreeLock", false, false, true},
        {"silentHolderHeldLock", true, true, false},
    };
    // Short: the holder does not answer in any case.
    constexpr int askMs = 300;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        const QString folder = runtime.filePath("kovantri");
        std::unique_ptr<test::SilentService> silent;
        const QString foreignName = QStringLiteral("foreign-holder-%1").arg(n);
        if (c.silent) {
            silent = std::make_unique<test::SilentService>(address, BusSessionInstance::serviceName);
            ASSERT_TRUE(silent->ok());
        } else {
            QDBusConnection foreign = QDBusConnection::connectToBus(address, foreignName);
            ASSERT_TRUE(foreign.registerService(BusSessionInstance::serviceName));
        }
        SessionClaim copy;
        if (c.lockHeld) {
            copy = SocketSessionInstance::claim(folder);
            ASSERT_TRUE(copy.held);
        }
        const SessionClaim start = claimLinuxSessionInstance(
            QDBusConnection::connectToBus(address, QStringLiteral("start-%1").arg(n++)), folder, askMs);
        EXPECT_EQ(bool(start.held), c.starts);
        EXPECT_EQ(start.askedRunning, !c.starts);
        EXPECT_FALSE(start.problem.isEmpty());
        if (c.starts) {
            EXPECT_TRUE(start.problem.contains(QLatin1String(BusSessionInstance::serviceName))) << start.problem.toStdString();
            EXPECT_TRUE(start.problem.contains(folder)) << start.problem.toStdString();
        }
        if (!c.silent)
            QDBusConnection::disconnectFromBus(foreignName);
    }
}
