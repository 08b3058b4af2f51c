#include "app/core/Async.h"
#include "fixtures/LogCapture.h"
#include "platform/Clock.h"
#include "platform/linux/KeychainCredentials.h"
#include "platform/linux/keyring/KeyringModule.h"

#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace kov;

namespace {

template <typename T>
struct KeyringCall {
    bool done = false;
    T value{};
};

template <typename T>
std::shared_ptr<KeyringCall<T>> startKeyringCall(QCoro::Task<T>&& task)
{
    auto out = std::make_shared<KeyringCall<T>>();
    spawn([](QCoro::Task<T> t, std::shared_ptr<KeyringCall<T>> o) -> QCoro::Task<> {
        o->value = co_await std::move(t);
        o->done = true;
    }(std::move(task), out));
    return out;
}

std::shared_ptr<KeyringCall<bool>> startKeyringCall(QCoro::Task<>&& task)
{
    auto out = std::make_shared<KeyringCall<bool>>();
    spawn([](QCoro::Task<> t, std::shared_ptr<KeyringCall<bool>> o) -> QCoro::Task<> {
        co_await std::move(t);
        o->value = o->done = true;
    }(std::move(task), out));
    return out;
}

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

    auto read = startKeyringCall(store.read("webos", "10.0.0.9"));
    EXPECT_TRUE(keyringModuleLoaded());
    // This test has no session bus: whatever QtKeychain makes of that, the call ends by
    // the time-out at the latest.
    clock.advance(KeychainCredentials::defaultTimeoutMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read->done; }, 10000));
    EXPECT_EQ(read->value, std::nullopt);
    EXPECT_FALSE(store.persistent());
}

// A module (or the QtKeychain it needs) that cannot be loaded is a store that does not
// answer: the credentials are kept for the session at once, with no wait for a time-out, the
// log says once what is missing, and later stores of the run do not try again.
TEST(KeychainCredentialsModule, WithoutTheModuleCredentialsLastTheSession)
{
    test::LogCapture log;
    const QByteArray missing = "libkovantri-keyring-missing.so";
    VirtualClock clock;
    KeychainCredentials store(clock, QStringLiteral("KovantriModuleTest"));
    store.setModuleFileForTests(missing);
    const Credential key{"session-key", QByteArray(32, 'm')};

    // The clock never moves in this test: every call must end on its own.
    auto write = startKeyringCall(store.write("webos", "10.0.0.1", key));
    ASSERT_TRUE(write->done);
    EXPECT_FALSE(store.persistent());
    auto read = startKeyringCall(store.read("webos", "10.0.0.1"));
    ASSERT_TRUE(read->done);
    EXPECT_EQ(read->value, std::optional<Credential>(key));
    auto other = startKeyringCall(store.read("samsung", "10.0.0.1"));
    ASSERT_TRUE(other->done);
    EXPECT_EQ(other->value, std::nullopt);
    auto removal = startKeyringCall(store.remove("webos", "10.0.0.1"));
    ASSERT_TRUE(removal->done);
    auto gone = startKeyringCall(store.read("webos", "10.0.0.1"));
    ASSERT_TRUE(gone->done);
    EXPECT_EQ(gone->value, std::nullopt);

    KeychainCredentials later(clock, QStringLiteral("KovantriModuleTest"));
    later.setModuleFileForTests(missing);
    EXPECT_TRUE(later.persistent());
    auto laterWrite = startKeyringCall(later.write("samsung", "10.0.0.2", key));
    ASSERT_TRUE(laterWrite->done);
    EXPECT_FALSE(later.persistent());
    auto laterRead = startKeyringCall(later.read("samsung", "10.0.0.2"));
    ASSERT_TRUE(laterRead->done);
    EXPECT_EQ(laterRead->value, std::optional<Credential>(key));

    const QStringList warnings = log.matching({"kovantri.credentials|warning|", QString::fromLatin1(missing)});
    EXPECT_EQ(warnings.size(), 1) << log.all().join('\n').toStdString();
}
