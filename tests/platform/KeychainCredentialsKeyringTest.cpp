/*
 * Checks the credential store against a real Secret Service. One instance writes, and further
 * instances that share only the service name read back, so what they return must come from the
 * keyring and not from the writer's memory. The await helpers turn the store's coroutines into
 * blocking calls by running the Qt event loop until a flag is set.
 */
#include "app/core/Async.h"
#include "platform/Clock.h"
#include "platform/linux/KeychainCredentials.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// Result and flag are shared with the coroutine, which may still be running when the 30 second
// wait gives up. In that case the test fails and T{} is returned, so T must be default
// constructible.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    auto out = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing: it is gone after this statement, while its parameters live on
    // in the coroutine frame.
    spawn([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o, std::shared_ptr<bool> d) -> QCoro::Task<> {
        *o = co_await std::move(t);
        *d = true;
    }(std::move(task), out, done));
    EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 30000));
    return out->value_or(T{});
}

void awaitVoid(QCoro::Task<>&& task)
{
    auto done = std::make_shared<bool>(false);
    spawn([](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), done));
    EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 30000));
}

} // namespace

// Runs inside a private D-Bus session with an unlocked gnome-keyring.
TEST(KeychainCredentials, StoresOneItemPerHostInTheSecretService)
{
    SystemClock clock;
    const QString service = QStringLiteral("KovantriKeyringTest");
    const Credential a{"key-a", QByteArray(32, '\x01')};
    // The empty second field has to survive the round trip too.
    const Credential b{"key-b", {}};
    {
        KeychainCredentials store(clock, service);
        awaitVoid(store.write("webos", "10.0.0.1", a));
        EXPECT_TRUE(store.persistent());
        awaitVoid(store.write("webos", "10.0.0.2", b));
        // Same host as the first item but another kind, so the two must not overwrite each other.
        awaitVoid(store.write("samsung", "10.0.0.1", b));
    }
    // A new instance (a later run of the app) reads them back from the store.
    KeychainCredentials store(clock, service);
    EXPECT_EQ(await(store.read("webos", "10.0.0.1")), std::optional<Credential>(a));
    EXPECT_EQ(await(store.read("webos", "10.0.0.2")), std::optional<Credential>(b));
    EXPECT_EQ(await(store.read("samsung", "10.0.0.1")), std::optional<Credential>(b));
    EXPECT_EQ(await(store.read("webos", "10.0.0.3")), std::optional<Credential>());
    EXPECT_TRUE(store.persistent());

    // Replacing keeps one item; removing forgets it for good.
    const Credential a2{"key-a2", QByteArray(32, '\x02')};
    awaitVoid(store.write("webos", "10.0.0.1", a2));
    EXPECT_EQ(await(store.read("webos", "10.0.0.1")), std::optional<Credential>(a2));
    awaitVoid(store.remove("webos", "10.0.0.1"));
    // A fresh instance knows nothing of the removal, so an empty read shows that the item has left
    // the keyring. The next read shows that only that one went.
    KeychainCredentials later(clock, service);
    EXPECT_EQ(await(later.read("webos", "10.0.0.1")), std::optional<Credential>());
    EXPECT_EQ(await(later.read("webos", "10.0.0.2")), std::optional<Credential>(b));
    // With these two gone, the test leaves none of its items behind.
    awaitVoid(later.remove("webos", "10.0.0.2"));
    awaitVoid(later.remove("samsung", "10.0.0.1"));
}
