#include "fixtures/Fixtures.h"
#include "fixtures/LogCapture.h"
#include "fixtures/StartedTask.h"
#include "platform/Clock.h"
#include "platform/LazyFunction.h"
#include "platform/linux/KeychainCredentials.h"
#include "platform/linux/keyring/KeyringModule.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace kov;
using kov::test::startTask;

namespace {

// Whether the process has the keyring module of its tree loaded, asked without loading it.
bool keyringModuleLoaded()
{
    void* handle = dlopen(ownModulePath(keyring::moduleFile).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

struct AloneRun {
    bool passed = false;
    QByteArray output;
};

// Runs one test of this program again, alone in a process of its own, with these variables
// added and in this folder.
AloneRun runAlone(const QString& test, const QMap<QString, QString>& variables = {}, const QString& folder = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess child;
    child.setProcessEnvironment(env);
    if (!folder.isEmpty())
        child.setWorkingDirectory(folder);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--gtest_filter=") + test});
    AloneRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = child.readAllStandardOutput() + child.readAllStandardError();
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                 && run.output.contains("[  PASSED  ] 1 test");
    return run;
}

} // namespace

// The secret store costs nothing at start-up: the platform makes its credentials store when
// the program starts, but the module (and QtKeychain behind it) is loaded by the first call.
TEST(KeychainCredentialsModule, LoadedByTheFirstCallNotByTheStore)
{
    if (keyringModuleLoaded()) {
        // An earlier test of this run loaded it: the first call is made in a process of its own.
        const AloneRun run = runAlone(QStringLiteral("KeychainCredentialsModule.LoadedByTheFirstCallNotByTheStore"));
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    VirtualClock clock;
    KeychainCredentials store(clock, QStringLiteral("KovantriModuleTest"));
    EXPECT_FALSE(keyringModuleLoaded());

    auto read = startTask(store.read("webos", "10.0.0.9"));
    EXPECT_TRUE(keyringModuleLoaded());
    // This test has no session bus: whatever QtKeychain makes of that, the call ends by
    // the time-out at the latest.
    clock.advance(KeychainCredentials::defaultTimeoutMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read->done; }, 10000));
    EXPECT_EQ(read->value, std::nullopt);
    EXPECT_FALSE(store.persistent());
}

// A module (or the QtKeychain it needs) that cannot be loaded, or one of another build whose
// table is of another version, is a store that does not answer: the credentials are kept for
// the session at once, with no wait for a time-out, the log says once what is wrong, and later
// stores of the run do not try again.
TEST(KeychainCredentialsModule, WithoutTheModuleCredentialsLastTheSession)
{
    struct Case {
        const char* name;
        QByteArray file;
        QString why;
    };
    // A missing name of its own in each run of the test: the store tries each module once per process.
    const QByteArray missing = "libkovantri-keyring-missing-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + ".so";
    const Case cases[] = {
        {"no module", missing, QString::fromLatin1(missing)},
        {"a module of another version", "libkovantri-keyring-stale.so",
         QStringLiteral("the module is of another version (%1)").arg(keyring::interfaceVersion + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        VirtualClock clock;
        KeychainCredentials store(clock, QStringLiteral("KovantriModuleTest"));
        store.setModuleFileForTests(c.file);
        const Credential key{"session-key", QByteArray(32, 'm')};

        // The clock never moves in this test: every call must end on its own. A credential
        // written is kept for the session and read back.
        const auto keptForTheSession = [&key](KeychainCredentials& s, const QString& kind, const QString& host) {
            auto write = startTask(s.write(kind, host, key));
            ASSERT_TRUE(write->done);
            EXPECT_FALSE(s.persistent());
            auto read = startTask(s.read(kind, host));
            ASSERT_TRUE(read->done);
            EXPECT_EQ(read->value, std::optional<Credential>(key));
        };
        keptForTheSession(store, "webos", "10.0.0.1");
        auto other = startTask(store.read("samsung", "10.0.0.1"));
        ASSERT_TRUE(other->done);
        EXPECT_EQ(other->value, std::nullopt);
        auto removal = startTask(store.remove("webos", "10.0.0.1"));
        ASSERT_TRUE(removal->done);
        auto gone = startTask(store.read("webos", "10.0.0.1"));
        ASSERT_TRUE(gone->done);
        EXPECT_EQ(gone->value, std::nullopt);

        KeychainCredentials later(clock, QStringLiteral("KovantriModuleTest"));
        later.setModuleFileForTests(c.file);
        EXPECT_TRUE(later.persistent());
        keptForTheSession(later, "samsung", "10.0.0.2");

        const QStringList warnings = log.matching({"kovantri.credentials|warning|", QString::fromLatin1(c.file), c.why});
        EXPECT_EQ(warnings.size(), 1) << log.all().join('\n').toStdString();
    }
}

// A module under the keyring module's name in the current folder, or in a folder of
// LD_LIBRARY_PATH, is never loaded: the store opens the one of its own tree. The loader reads
// LD_LIBRARY_PATH when a process starts, so each case is this test run again in a process of
// its own, which makes the store load its module.
TEST(KeychainCredentialsModule, AModulePlantedOnTheLoadersPathIsNeverLoaded)
{
    if (qEnvironmentVariableIsSet("KOVANTRI_PLANTED_CHILD")) {
        VirtualClock clock;
        KeychainCredentials store(clock, QStringLiteral("KovantriModuleTest"));
        auto read = startTask(store.read("webos", "10.0.0.9"));
        EXPECT_TRUE(keyringModuleLoaded());
        clock.advance(KeychainCredentials::defaultTimeoutMs);
        EXPECT_TRUE(QTest::qWaitFor([&] { return read->done; }, 10000));
        return;
    }
    QTemporaryDir planted;
    const QString stranger = test::buildDir() + QStringLiteral("/tests/libkovantri-planted.so");
    ASSERT_TRUE(QFile::exists(stranger)) << stranger.toStdString();
    ASSERT_TRUE(QFile::copy(stranger, planted.filePath(QString::fromLatin1(keyring::moduleFile))));
    const QString marker = planted.filePath(QStringLiteral("announced"));
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"an empty entry (the current folder)", QStringLiteral(":/nonexistent")},
        {"the folder itself", planted.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AloneRun run = runAlone(QStringLiteral("KeychainCredentialsModule.AModulePlantedOnTheLoadersPathIsNeverLoaded"),
                                      {{QStringLiteral("KOVANTRI_PLANTED_CHILD"), QStringLiteral("1")},
                                       {QStringLiteral("KOVANTRI_PLANTED_MARKER"), marker},
                                       {QStringLiteral("LD_LIBRARY_PATH"), c.path}},
                                      planted.path());
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        EXPECT_FALSE(QFile::exists(marker)) << run.output.toStdString();
    }
}
