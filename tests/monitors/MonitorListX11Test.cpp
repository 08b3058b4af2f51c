#include "app/core/Localization.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxDisplays.h"

#include <gtest/gtest.h>

using namespace kov;

// The real XRandR path under Xvfb: its one output has no EDID, so it is an unknown
// external monitor with the all-zero key.
TEST(MonitorListX11, XvfbOutputIsAnUnknownExternalMonitor)
{
    LinuxDisplays displays;
    ASSERT_TRUE(displays.problem().isEmpty()) << displays.problem().toStdString();
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    MonitorList list(displays, {}, store, nullptr);
    const auto monitors = list.currentMonitors();
    ASSERT_EQ(monitors.size(), 1);
    const Monitor& m = monitors.first();
    EXPECT_EQ(m.key, "0000-0000-0");
    EXPECT_EQ(m.name, L10n::text("External monitor"));
    EXPECT_TRUE(m.isMain);
    EXPECT_EQ(m.pixelSize, QSizeF(1920, 1080));
    EXPECT_GE(m.refreshRate, 0); // Xvfb's first mode carries no timing
    EXPECT_EQ(m.ddc, nullptr);
}
