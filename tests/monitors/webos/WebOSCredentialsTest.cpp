/*
 * Checks where a credential ends up: moved from the old defaults key into the store, encoded as a
 * keychain item, or held for the session when nothing can save it. Store calls are coroutines, so
 * their outcomes are read only after start() has launched them and finish() has turned the event
 * loop until they end. Two tests run on in-memory stores, the other two on KeychainCredentials
 * itself.
 */
#include "WebOSTestSupport.h"

#include "platform/linux/KeychainCredentials.h"

using namespace kov;
using namespace kov::test;

TEST(Credentials, LegacyDefaultsValueMovesIntoTheStore)
{
    struct Case {
        const char* name;
        QJsonValue legacy;                 // under the old defaults key; undefined: none
        std::optional<Credential> before;  // already in the store
        std::optional<Credential> after;
    };
    const Credential pinned{"new-key", QByteArray(32, 'f')};
    const Case cases[] = {
        {"moved", "old-key", std::nullopt, Credential{"old-key", {}}},
        {"storeWins", "old-key", pinned, pinned},
        {"emptyLeftoverDropped", "", std::nullopt, std::nullopt},
        {"mistypedLeftoverDropped", 5, std::nullopt, std::nullopt},
        {"nothing", QJsonValue(QJsonValue::Undefined), std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryDefaults defaults;
        MemoryCredentials store;
        // An undefined value is not written at all, so the "nothing" case starts with the key
        // absent.
        if (!k.legacy.isUndefined())
            defaults.setValue("webos.clientKey.h", k.legacy);
        if (k.before)
            store.write("webos", "h", *k.before);
        auto r = start(readMovingLegacy(store, &defaults, "webos.clientKey.h", "webos", "h"));
        ASSERT_TRUE(finish(r));
        // The outcome's value wraps the read's own optional: one * takes off the outer layer, and
        // "no credential" is then a plain nullopt.
        EXPECT_EQ(*r->value, k.after);
        EXPECT_EQ(store.stored("webos", "h"), k.after);
        // The old key must go even in "storeWins", where its value is not used.
        EXPECT_FALSE(defaults.contains("webos.clientKey.h"));
    }
}

TEST(Credentials, KeychainItemEncoding)
{
    const Credential c{"k\"ey", QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")};
    EXPECT_EQ(KeychainCredentials::decode(KeychainCredentials::encode(c)), c);
    const Credential bare{"key", {}};
    EXPECT_EQ(KeychainCredentials::decode(KeychainCredentials::encode(bare)), bare);
    // "abcd" is only two bytes: such a fingerprint is dropped and the secret kept. An empty secret
    // or text that is not JSON gives no credential.
    EXPECT_EQ(KeychainCredentials::decode(R"({"secret":"s","fingerprint":"abcd"})"), (Credential{"s", {}}));
    EXPECT_FALSE(KeychainCredentials::decode(R"({"secret":""})"));
    EXPECT_FALSE(KeychainCredentials::decode("plain"));
}

TEST(Credentials, WithoutASecretServiceTheKeyIsKeptForTheSessionOnly)
{
    // No session bus to reach: the Secret Service cannot answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovantri-test-bus");
    SystemClock clock;
    KeychainCredentials store(clock, QStringLiteral("KovantriTest"), 20000);
    const Credential c{"session-key", QByteArray(32, 'a')};
    auto w = start(store.write("webos", "10.1.1.1", c));
    ASSERT_TRUE(finish(w));
    EXPECT_FALSE(store.persistent());
    auto r = start(store.read("webos", "10.1.1.1"));
    ASSERT_TRUE(finish(r));
    EXPECT_EQ(*r->value, c);
    // Removing must clear the session copy too, or the next read would still return c.
    auto d = start(store.remove("webos", "10.1.1.1"));
    ASSERT_TRUE(finish(d));
    auto gone = start(store.read("webos", "10.1.1.1"));
    ASSERT_TRUE(finish(gone));
    EXPECT_EQ(*gone->value, std::nullopt);
}

TEST(Credentials, PairingWithoutAStoreStillWorksForTheSession)
{
    WebOSRig rig;
    rig.credentials.setPersistent(false);
    rig.pair();
    EXPECT_FALSE(rig.credentials.persistent());
    EXPECT_TRUE(rig.stored());
    // Nothing about the key reaches the user defaults.
    EXPECT_TRUE(rig.defaults.keys().isEmpty());
}
