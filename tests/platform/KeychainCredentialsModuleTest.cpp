#include "fixtures/LogCapture.h"
#include "fixtures/StartedTask.h"
#include "platform/Clock.h"
#include "platform/linux/KeychainCredentials.h"
#include "platform/linux/keyring/KeyringModule.h"

#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace kov;
using kov::test::startTask;

namespace {

// Whether the process has the keyring module loaded, asked without loading it.
bool keyringModuleLoaded()
{
    void* handle = dlopen(keyring::moduleFile, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

// The secret store costs nothing at start-up: the platform makes its credentials store when
// the program starts, but the module (and QtKeychain behind it) is loaded by the first call.
TEST(KeychainCredentialsModule, LoadedByTheFirstCallNotByTheStore)
{
    ASSERT_FALSE(keyringModuleLoaded()) << "something in this process loaded the module before the test";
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
    const Case cases[] = {
        {"no module", "libkovantri-keyring-missing.so", QStringLiteral("libkovantri-keyring-missing.so")},
        {"a module of another version", KOVANTRI_STALE_KEYRING_MODULE,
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
