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
