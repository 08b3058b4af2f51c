#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/DrmTree.h"
#include "fixtures/EdidBuilder.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxDisplayServices.h"
#include "platform/linux/LinuxDisplays.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kov;
using test::DrmTree;
using test::edidOf;

// A Wayland session as people run one: weston with XWayland, whose two RandR outputs
// (XWAYLAND0, XWAYLAND1) carry no EDID and name no connector. The two monitors come from
// the kernel's connectors, with their own keys and buses, whether the X display is there
// or not. (Outside the anonymous namespace: the tests gtest derives from it are not in it either.)
class MonitorsUnderWeston : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) << "run under scripts/with-weston.sh";
        tree.add(DrmTree::connector("card0-DP-1").withEdid(edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1)).withChild("i2c-7"));
        tree.add(DrmTree::connector("card0-HDMI-A-1").withEdid(edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withDdc("i2c-3"));
        tree.add(DrmTree::connector("card0-eDP-1").withEdid(edidOf("BOE", "", 0x0abc, 0)).withChild("i2c-2"));
    }

    // Key and bus of every monitor, by key.
    QStringList monitors(Displays& displays)
    {
        LinuxDisplayServices services(tree.root(), tree.devRoot());
        MemoryDefaults defaults;
        SettingsStore store(defaults);
        MonitorList list(displays, [&] { return AVServiceScanner::scan(&services); }, store, nullptr);
        QStringList out;
        for (const Monitor& m : list.currentMonitors())
            out << m.key + QLatin1Char('@') + (m.ddc ? m.ddc->bus()->name().section(QLatin1Char('/'), -1) : QString());
        out.sort();
        return out;
    }

    DrmTree tree;
    const QStringList expected = {QStringLiteral("10AC-A0F1-3@i2c-3"), QStringLiteral("1E6D-5B09-1@i2c-7")};
};

TEST_F(MonitorsUnderWeston, DisplaySet)
{
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, tree.root());
    ASSERT_TRUE(displays.displayProblem().isEmpty()) << displays.displayProblem().toStdString();
    // What XWayland itself shows, read with no connector to match.
    DrmTree noConnectors;
    QStringList outputs;
    for (const auto& d : LinuxDisplays(QString(), QDBusConnection(QString()), nullptr, noConnectors.root()).online()) {
        outputs << d.screenName;
        EXPECT_TRUE(d.edid.isEmpty());
    }
    EXPECT_EQ(outputs, QStringList({"XWAYLAND0", "XWAYLAND1"}));

    EXPECT_EQ(monitors(displays), expected);
    // XWayland says nothing that places them; the menu is told once.
    EXPECT_FALSE(displays.problem().isEmpty());
    const auto online = displays.online();
    EXPECT_EQ(std::count_if(online.begin(), online.end(), [](const DisplayInfo& d) { return d.builtin; }), 1);
}

TEST_F(MonitorsUnderWeston, DisplayUnset)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, tree.root());
    qputenv("DISPLAY", display);
    EXPECT_FALSE(displays.displayProblem().isEmpty());
    EXPECT_EQ(monitors(displays), expected);
    EXPECT_FALSE(displays.problem().isEmpty());
}
