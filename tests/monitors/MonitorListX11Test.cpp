#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/DrmTree.h"
#include "fixtures/EdidBuilder.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxDisplayServices.h"
#include "platform/linux/LinuxDisplays.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kov;
using test::DrmTree;
using test::edidOf;

namespace {

struct Listed {
    QString key;
    QString bus;
    bool operator==(const Listed&) const = default;
};

QList<Listed> listed(Displays& displays, DisplayServices& services)
{
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    MonitorList list(displays, [&] { return AVServiceScanner::scan(&services); }, store, nullptr);
    QList<Listed> out;
    for (const Monitor& m : list.currentMonitors())
        out.append({m.key, m.ddc ? m.ddc->bus()->name().section(QLatin1Char('/'), -1) : QString()});
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
    return out;
}

} // namespace

// The real XRandR path under Xvfb: its one output has no EDID and names no connector, so
// the two monitors come from the kernel's connectors alone, with their own keys and buses,
// and the output adds no phantom.
TEST(MonitorListX11, XvfbOutputAddsNoPhantomToTheKernelsMonitors)
{
    DrmTree tree;
    tree.add(DrmTree::connector("card0-DP-1").withEdid(edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1)).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-HDMI-A-1").withEdid(edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withDdc("i2c-3"));
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, tree.root());
    LinuxDisplayServices services(tree.root(), tree.devRoot());
    EXPECT_EQ(listed(displays, services),
              (QList<Listed>{{"10AC-A0F1-3", "i2c-3"}, {"1E6D-5B09-1", "i2c-7"}}));
    // Nothing shows where they are: said once, for the menu.
    EXPECT_FALSE(displays.problem().isEmpty());

    // A plug is read from the connectors; udev's notice calls the same reading.
    QSignalSpy spy(&displays, &Displays::reconfigured);
    tree.set(QStringLiteral("card0-DP-1"), "disconnected", {});
    displays.connectorsChanged();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().at(1).toUInt(), quint32(DisplayRemoved));
    EXPECT_EQ(listed(displays, services), (QList<Listed>{{"10AC-A0F1-3", "i2c-3"}}));
}

// Where the kernel shows no connector at all (no modesetting driver), the X outputs are
// the displays, as the only source there is.
TEST(MonitorListX11, WithoutKernelConnectorsTheOutputsAreTheMonitors)
{
    DrmTree empty;
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, empty.root());
    ASSERT_TRUE(displays.problem().isEmpty()) << displays.problem().toStdString();
    LinuxDisplayServices services(empty.root(), empty.devRoot());
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    MonitorList list(displays, {}, store, nullptr);
    const auto monitors = list.currentMonitors();
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_TRUE(monitors.first().isMain);
    EXPECT_EQ(monitors.first().pixelSize, QSizeF(1920, 1080));
    EXPECT_EQ(monitors.first().ddc, nullptr);
    EXPECT_FALSE(displays.screenOf(monitors.first().displayID).isEmpty());
}
