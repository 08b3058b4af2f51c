// The real program started twice in one session: the session keeps one copy.
#include "fixtures/DBusFakes.h"
#include "fixtures/Fixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kBusName = QStringLiteral("app.kovantri.Kovantri");

// kovantri on the simulated desktop, offscreen, with the settings in config; extra entries
// override the environment (a null value removes one).
std::unique_ptr<QProcess> startKovantri(const QString& config, const QStringList& args = {},
                                        const QMap<QString, QString>& extra = {})
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVANTRI_PLATFORM", "sim");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("QT_LOGGING_RULES", "kovantri.app.info=true");
    env.remove("KOVANTRI_SIM");
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(kov::test::buildDir() + "/kovantri", args);
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
}

bool endsWithin(QProcess& p, int ms)
{
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ms);
}

// Ends a copy that is still running, and gives what it wrote on its error stream.
QString stopAndReadErrors(QProcess& p)
{
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    return QString::fromUtf8(p.readAllStandardError());
}

const QString kShownLine = QStringLiteral("another start asked for the panel; shown: true");

} // namespace

// Under one session bus, with a tray (so the first copy's panel is closed until asked for):
// the second start asks the first to show its panel and ends with 0, and the first runs on
// alone with its panel shown. An option still runs while the app does.
TEST(SessionInstanceProcess, ASecondStartShowsTheFirstOnesPanelAndEnds)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-dbus.sh";
    kov::test::FakeStatusNotifierWatcher tray(address, true);
    ASSERT_TRUE(tray.ok());
    QTemporaryDir config;
    const QDBusConnection bus = QDBusConnection::connectToBus(address, "session-instance-test");
    auto owner = [&] { return bus.interface()->serviceOwner(kBusName).value(); };
    auto ownerPid = [&] { return qint64(bus.interface()->servicePid(kBusName).value()); };

    auto first = startKovantri(config.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner().isEmpty() || first->state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(first->state(), QProcess::Running) << stopAndReadErrors(*first).toStdString();
    EXPECT_EQ(ownerPid(), first->processId());
    EXPECT_FALSE(first->readAllStandardError().contains("asked for the panel"));

    auto second = startKovantri(config.path());
    ASSERT_TRUE(endsWithin(*second, 30000)) << "the second start ran on";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(ownerPid(), first->processId());

    // The command line keeps working beside the running copy.
    auto dump = startKovantri(config.path(), {"--dump"});
    ASSERT_TRUE(endsWithin(*dump, 60000));
    EXPECT_EQ(dump->exitCode(), 0);
    EXPECT_TRUE(dump->readAllStandardOutput().startsWith("accessibility:"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // The request reaches the first copy as an event: give it a moment to log it.
    QString errors;
    (void)QTest::qWaitFor(
        [&] {
            errors += QString::fromUtf8(first->readAllStandardError());
            return errors.contains(kShownLine);
        },
        10000);
    errors += stopAndReadErrors(*first);
    EXPECT_TRUE(errors.contains(kShownLine)) << errors.toStdString();
}

// Without a session bus the runtime directory does the same, and a copy that was killed
// (its lock and socket left behind) does not keep the next one from starting.
TEST(SessionInstanceProcess, WithoutABusACrashedCopyDoesNotBlockTheNext)
{
    QTemporaryDir config;
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QMap<QString, QString> noBus{{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_RUNTIME_DIR", runtime.path()}};
    const QString socket = runtime.filePath("kovantri/instance.socket");

    auto crashed = startKovantri(config.path(), {}, noBus);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 30000)) << stopAndReadErrors(*crashed).toStdString();
    ::kill(pid_t(crashed->processId()), SIGKILL);
    ASSERT_TRUE(endsWithin(*crashed, 10000));
    ASSERT_TRUE(QFile::exists(runtime.filePath("kovantri/instance.lock"))) << "the killed copy left its lock";

    // The next start takes the lock over: it names the new copy.
    auto first = startKovantri(config.path(), {}, noBus);
    auto lockHolder = [&] {
        QFile lock(runtime.filePath("kovantri/instance.lock"));
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockHolder() == first->processId() || first->state() != QProcess::Running; },
                                30000));
    ASSERT_EQ(first->state(), QProcess::Running) << stopAndReadErrors(*first).toStdString();
    auto second = startKovantri(config.path(), {}, noBus);
    ASSERT_TRUE(endsWithin(*second, 30000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    QString errors;
    (void)QTest::qWaitFor(
        [&] {
            errors += QString::fromUtf8(first->readAllStandardError());
            return errors.contains("asked for the panel");
        },
        10000);
    errors += stopAndReadErrors(*first);
    EXPECT_TRUE(errors.contains(kShownLine)) << errors.toStdString();
}

// Another program took the session's bus name and never answers (or a copy hangs on it), while
// the lock in the runtime directory is free: the start runs all the same, and says why on its
// error stream.
TEST(SessionInstanceProcess, AHolderOfTheNameThatNeverAnswersKeepsNoStartAway)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-dbus.sh";
    kov::test::SilentService holder(address, kBusName);
    ASSERT_TRUE(holder.ok());
    QTemporaryDir config;
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto started = startKovantri(config.path(), {}, {{"XDG_RUNTIME_DIR", runtime.path()}});
    auto lockHolder = [&] {
        QFile lock(runtime.filePath("kovantri/instance.lock"));
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
    };
    // It takes the free lock, then asks the holder and waits for its answer as long as a
    // start does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lockHolder() == started->processId() || started->state() != QProcess::Running; }, 60000));
    ASSERT_EQ(started->state(), QProcess::Running) << stopAndReadErrors(*started).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return holder.callsHeld() >= 1; }, 60000)) << "the holder was asked";
    QString errors;
    (void)QTest::qWaitFor(
        [&] {
            errors += QString::fromUtf8(started->readAllStandardError());
            return errors.contains("starts without the bus name");
        },
        10000);
    errors += stopAndReadErrors(*started);
    EXPECT_TRUE(errors.contains(kBusName + " on the session bus is held by a program that did not take the request: it "
                                           "did not answer"))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("starts without the bus name")) << errors.toStdString();
}
