// The brightness keys on the monitors of a fixture DRM tree with emulated buses, where no
// windowing system says which screen shows which monitor (as under Xvfb or XWayland): the
// ports are named after none of the test desktop's screens.
#include "app/menu/OSD.h"
#include "app/menu/keys/MediaKeyController.h"
#include "fixtures/EdidBuilder.h"
#include "fixtures/KernelDesktop.h"
#include "platform/sim/SimKeys.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::DrmTree;
using kov::test::KernelDesktop;

namespace {

// The keys and the indicator as the application connects them, on that desktop.
struct KeysOnPorts {
    KernelDesktop& desk;
    SimKeys keys;
    std::unique_ptr<MediaKeyController> media;
    std::unique_ptr<OSD> osd;

    explicit KeysOnPorts(KernelDesktop& d) : desk(d)
    {
        desk.platform.keys = &keys;
        desk.platform.panelBrightness = nullptr; // a desktop computer: no backlight
        media = std::make_unique<MediaKeyController>(
            desk.platform, [this] { return desk.manager->controllers(); }, [] { return QPoint(10, 10); });
        DisplayManager* manager = desk.manager.get();
        media->setChosen([manager] { return manager->chosen(); });
        QObject::connect(manager, &DisplayManager::controllersChanged, media.get(),
                         &MediaKeyController::controllersChanged);
        media->controllersChanged();
        osd = std::make_unique<OSD>(desk.clock, [this](quint32 id) { return desk.displays->screenOf(id); });
        QObject::connect(manager, &DisplayManager::levelShowRequested,
                         [this](MonitorController* c, Control control, qint64 value, qint64 max) {
                             osd->show(control, value, max, c->monitor().displayID);
                         });
        media->start(false);
    }
};

} // namespace

TEST(MediaKeysOnKernelPorts, TheKeyStepsTheMonitorAndTheIndicatorComesOnTheMainScreen)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-7").withEdid(test::edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withChild("i2c-5")});
    desk.monitor(5)->setValue(0x10, 30, 100);
    desk.start();
    KeysOnPorts rig(desk);
    ASSERT_TRUE(rig.media->isRunning());
    ASSERT_EQ(rig.keys.grabbedChords(), MediaKeyController::chords());
    desk.monitor(5)->clearLog();

    ASSERT_TRUE(rig.keys.tap({Qt::Key_MonBrightnessUp, Qt::NoModifier}));
    ASSERT_TRUE(KernelDesktop::waitFor([&] { return !desk.writes(5).isEmpty(); }));
    desk.settle();
    const QList<QPair<quint8, qint64>> oneStep{{0x10, 36}};
    EXPECT_EQ(desk.writes(5), oneStep);
    EXPECT_TRUE(rig.media->lastKeyOwned());
    ASSERT_TRUE(rig.osd->visible());
    EXPECT_EQ(rig.osd->panel()->screen(), QGuiApplication::primaryScreen());
    EXPECT_DOUBLE_EQ(rig.osd->model().fraction(), 0.36);
}

// Two monitors: the one last worked on in the panel takes the key, and only its bus hears
// of it.
TEST(MediaKeysOnKernelPorts, OfTwoMonitorsTheOneChosenInThePanelTakesTheKey)
{
    KernelDesktop desk({DrmTree::connector("card0-DP-7").withEdid(test::edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withChild("i2c-5"),
                        DrmTree::connector("card0-DP-8").withEdid(test::edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1)).withChild("i2c-6")});
    desk.monitor(5)->setValue(0x10, 30, 100);
    desk.monitor(6)->setValue(0x10, 60, 100);
    desk.start();
    KeysOnPorts rig(desk);
    for (auto [bus, other, key, stepped] : {std::tuple{5, 6, "10AC-A0F1-3", 24}, std::tuple{6, 5, "1E6D-5B09-1", 54}}) {
        SCOPED_TRACE(key);
        desk.manager->choose(desk.controller(QString::fromLatin1(key)));
        desk.monitor(5)->clearLog();
        desk.monitor(6)->clearLog();
        ASSERT_TRUE(rig.keys.tap({Qt::Key_MonBrightnessDown, Qt::NoModifier}));
        ASSERT_TRUE(KernelDesktop::waitFor([&, bus = bus] { return !desk.writes(bus).isEmpty(); }));
        desk.settle();
        const QList<QPair<quint8, qint64>> oneStep{{0x10, stepped}};
        EXPECT_EQ(desk.writes(bus), oneStep);
        EXPECT_TRUE(desk.writes(other).isEmpty());
    }
}
