#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/monitors/webos/WebOSBackend.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/FakeWebOSTv.h"
#include "fixtures/StartedTask.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/KeychainCredentials.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::PrivateSessionBus;
using kov::test::SilentService;

using kov::test::startTask;

// A keyring that waits on a prompt nobody sees (gnome-keyring without a default collection)
// answers nothing at all. The store gives it a few seconds on the clock, then keeps the
// credential for this session, and does not make the next call wait again.
TEST(KeychainCredentialsTimeout, AStoreThatNeverAnswersIsWaitedForOnce)
{
    // The bus of the whole run: the store's library keeps its connection to it.
    const PrivateSessionBus& bus = PrivateSessionBus::forProcess();
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    SilentService secrets(bus.address(), QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(secrets.ok());

    VirtualClock clock;
    KeychainCredentials store(clock, QStringLiteral("KovantriTimeoutTest"));
    const Credential key{"session-key", QByteArray(32, 'k')};
    auto write = startTask(store.write("webos", "10.0.0.1", key));
    // The call really reaches the store, which holds it unanswered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secrets.callsHeld() > 0; }, 10000));
    EXPECT_FALSE(write->done);

    clock.advance(KeychainCredentials::defaultTimeoutMs - 1);
    EXPECT_FALSE(write->done);
    clock.advance(1);
    ASSERT_TRUE(write->done);
    EXPECT_FALSE(store.persistent());
    EXPECT_LE(KeychainCredentials::defaultTimeoutMs, 10000);

    // The credential is there for this session, and other calls no longer wait.
    auto read = startTask(store.read("webos", "10.0.0.1"));
    ASSERT_TRUE(read->done);
    EXPECT_EQ(read->value, std::optional<Credential>(key));
    auto other = startTask(store.read("samsung", "10.0.0.2"));
    EXPECT_TRUE(other->done);
    EXPECT_EQ(other->value, std::nullopt);
    auto second = startTask(store.write("samsung", "10.0.0.2", key));
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(store.persistent());
}

namespace {

// The webOS method over a client of the fake monitor that keeps its key in the given store.
class FakeMonitorBackends final : public BackendFactory {
public:
    FakeMonitorBackends(WebOSClient::Services services, quint16 port) : m_services(services), m_port(port) {}
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost)
            return nullptr;
        return std::make_shared<WebOSBackend>(std::make_unique<WebOSClient>(*s.networkHost, m_services, m_port));
    }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }

private:
    WebOSClient::Services m_services;
    quint16 m_port;
};

} // namespace

// Pairing with a monitor while the keyring hangs: after the time-out the pairing goes on,
// the monitor is controlled, and the card says that the pairing lasts for this session.
TEST(KeychainCredentialsTimeout, PairingGoesOnForTheSessionWhenTheStoreHangs)
{
    // The bus of the whole run: the store's library keeps its connection to it.
    const PrivateSessionBus& bus = PrivateSessionBus::forProcess();
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    SilentService secrets(bus.address(), QStringLiteral("org.freedesktop.secrets"));
    ASSERT_TRUE(secrets.ok());
    VirtualClock clock;
    MemoryDefaults defaults;
    KeychainCredentials store(clock, QStringLiteral("KovantriTimeoutTest"));
    test::FakeWebOSTv tv;
    ASSERT_TRUE(tv.listen());
    SettingsStore settings(defaults);
    settings.update("LG", true, [](MonitorSettings& s) {
        s.control = ControlKind::Webos;
        s.networkKind = ControlKind::Webos;
        s.networkHost = "127.0.0.1";
    });
    Monitor m;
    m.key = "LG";
    m.name = "LG";
    auto controller = std::make_shared<MonitorController>(
        m, settings, std::make_shared<FakeMonitorBackends>(WebOSClient::Services{&clock, &defaults, &store}, tv.port()));

    auto pairing = startTask(controller->pair());
    ASSERT_TRUE(QTest::qWaitFor([&] { return secrets.callsHeld() > 0; }, 10000));
    EXPECT_EQ(controller->status(), L10n::text("Pairing… accept the request on the monitor."));
    clock.advance(KeychainCredentials::defaultTimeoutMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pairing->done; }, 15000));
    EXPECT_EQ(tv.registrations(), 1);
    EXPECT_EQ(controller->activeKind(), ControlKind::Webos);
    EXPECT_TRUE(controller->values().contains(Control::Volume));
    EXPECT_TRUE(controller->status().startsWith("Paired for this session only")) << controller->status().toStdString();
}
