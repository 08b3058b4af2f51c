#include "fixtures/DBusFakes.h"
#include "platform/linux/LinuxTrayHost.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::FakeStatusNotifierWatcher;
using kov::test::PrivateSessionBus;

// Qt shows the item through StatusNotifier exactly when a host is registered with the
// watcher; only such a tray takes a symbolic icon by name.
TEST(LinuxTrayHost, RecoloursOnlyWithARegisteredStatusNotifierHost)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    const QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tray-host-test"));
    ASSERT_TRUE(client.isConnected());
    const LinuxTrayHost host(client);

    EXPECT_FALSE(host.recoloursSymbolicIcons()); // no watcher: an XEmbed tray, if any
    {
        FakeStatusNotifierWatcher watcher(bus.address(), false);
        ASSERT_TRUE(watcher.ok());
        EXPECT_FALSE(host.recoloursSymbolicIcons());
    }
    {
        FakeStatusNotifierWatcher watcher(bus.address(), true);
        ASSERT_TRUE(watcher.ok());
        EXPECT_TRUE(host.recoloursSymbolicIcons());
    }
    EXPECT_FALSE(LinuxTrayHost(QDBusConnection(QStringLiteral("not-connected"))).recoloursSymbolicIcons());
}
