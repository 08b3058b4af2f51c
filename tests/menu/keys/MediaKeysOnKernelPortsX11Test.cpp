// The real brightness keys under Xvfb, whose one output carries no EDID: which screen shows
// which monitor cannot be told, and the monitors come from a fixture DRM tree with
// emulated buses.
#include "app/menu/OSD.h"
#include "app/menu/keys/MediaKeyController.h"
#include "fixtures/EdidBuilder.h"
#include "fixtures/KernelDesktop.h"
#include "fixtures/RivalKeys.h"
#include "platform/linux/LinuxKeys.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::DrmTree;
using kov::test::KernelDesktop;

TEST(MediaKeysOnKernelPortsX11, XvfbsKeyStepsTheOneMonitorAndShowsTheIndicator)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-1").withEdid(test::edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withChild("i2c-5")});
    desk.monitor(5)->setValue(0x10, 30, 100);
    desk.start();
    // The indicator check below means something only while no screen is known for this monitor;
    // with a known screen, the panel could reach the primary screen by a match instead of the
    // fallback.
    ASSERT_EQ(desk.manager->controllers().size(), 1);
    ASSERT_TRUE(desk.displays->screenOf(desk.manager->controllers().first()->monitor().displayID).isEmpty())
        << "Xvfb's output tells nothing of the monitor";

    LinuxKeys keys;
    desk.platform.keys = &keys;
    desk.platform.panelBrightness = nullptr;
    MediaKeyController media(desk.platform, [&] { return desk.manager->controllers(); });
    // The list was filled before this controller existed and the test connects no signal for it,
    // so the controller is told by hand.
    media.controllersChanged();
    OSD osd(desk.clock, [&](quint32 id) { return desk.displays->screenOf(id); });
    QObject::connect(desk.manager.get(), &DisplayManager::levelShowRequested,
                     [&](MonitorController* c, Control control, qint64 value, qint64 max) {
                         osd.show(control, value, max, c->monitor().displayID);
                     });
    media.start(false);
    ASSERT_TRUE(media.isRunning()) << media.problemText().toStdString();
    // Clears what start-up left in the log, so that the writes compared below come from the key
    // press alone.
    desk.monitor(5)->clearLog();

    test::typeKeys({"XF86MonBrightnessUp"});
    ASSERT_TRUE(KernelDesktop::waitFor([&] { return !desk.writes(5).isEmpty(); }))
        << "the key reached no monitor";
    // The wait above ends at the first write. Settling lets a second one arrive, so a key that
    // stepped twice would fail the comparison.
    desk.settle();
    // One press from 30 of 100 adds 6, giving a single write of 36.
    const QList<QPair<quint8, qint64>> oneStep{{0x10, 36}};
    EXPECT_EQ(desk.writes(5), oneStep);
    EXPECT_TRUE(media.lastKeyOwned());
    ASSERT_TRUE(osd.visible());
    EXPECT_EQ(osd.panel()->screen(), QGuiApplication::primaryScreen());
    media.stop();
}
