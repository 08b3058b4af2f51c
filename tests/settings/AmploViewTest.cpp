// The Amplo pane: the schedule editor above, and the system-volume section that installs,
// switches and removes the virtual audio device through the router.
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/ScheduleEditor.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/settings/AmploView.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/AudioPlugIn.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimLocalTimeZone.h"
#include "platform/sim/SimPlatform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kov {
namespace {

// Fills in a Volume value on construction, so the monitor has one without being read first.
struct AmploController final : MonitorController {
    AmploController(const Monitor& m, SettingsStore& s) : MonitorController(m, s) { setValues({{Control::Volume, ControlValue{40, 100}}}); }
};

// The server's plug-in as the pane sees it: whether it can be installed, whether it is, and
// whether the server publishes the device once it is.
struct FakePlugIn final : AudioPlugIn {
    explicit FakePlugIn(SimAudio& audio) : audio(audio) {}
    // The simulated server that install() and remove() change; it must outlive the plug-in.
    SimAudio& audio;
    bool canInstall = true;
    bool isInstalled = false;
    // When false, install() still succeeds but no device appears, as with a server that has not
    // loaded the module yet.
    bool serverLoadsIt = true;
    // Id of the published device, empty while there is none.
    std::optional<quint32> device;

    bool available() const override { return canInstall; }
    bool installed() const override { return isInstalled; }
    QString serverName() const override { return QStringLiteral("PipeWire"); }
    QCoro::Task<Result> install() override
    {
        // A refused install leaves both the flag and the server untouched.
        if (!canInstall)
            co_return Result::Unavailable;
        isInstalled = true;
        // The check on device keeps a second install from publishing the device twice.
        if (serverLoadsIt && !device) {
            AudioDevice d;
            d.name = QStringLiteral("Kovantri Audio");
            d.transport = AudioTransport::Virtual;
            device = audio.addDevice(d);
        }
        co_return Result::Done;
    }
    QCoro::Task<Result> remove() override
    {
        isInstalled = false;
        if (device)
            audio.removeDevice(*device);
        // Cleared so that a later install publishes a new device and does not take the removed one
        // for present.
        device.reset();
        co_return Result::Done;
    }
};

// Builds the simulated desktop with one monitor, the router and, on request, the pane. Member
// order matters: later members hold references to earlier ones, and destruction runs backwards, so
// the pane goes before the router and the router before the manager, the audio and the clock.
struct AmploRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimPermissions permissions;
    SimLocalTimeZone zone;
    Platform platform;
    SettingsStore store{defaults};
    SimAudio audio{clock};
    FakePlugIn plugIn{audio};
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<Presets> presets;
    std::unique_ptr<AudioRouter> router;
    std::unique_ptr<AmploSettings> pane;
    // Id of the monitor's own output, the one that must be the default again whenever routing
    // stops.
    quint32 monitorSpeakers = 0;

    AmploRig()
    {
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.audio = &audio;
        manager = std::make_unique<DisplayManager>(platform, StartupServices::empty(), QStringList{"kovantri"});
        Monitor m;
        m.name = "LG ULTRAFINE";
        m.key = "lg";
        // Controllers are put in by hand before the router is made, so it has a monitor to work
        // with from the start.
        manager->setControllers({std::make_shared<AmploController>(m, store)});
        AudioDevice speakers;
        speakers.name = "HDMI / DisplayPort";
        // The same text as the monitor's name above; the audio device and the monitor have nothing
        // else in common here.
        speakers.monitorName = "LG ULTRAFINE";
        speakers.transport = AudioTransport::Hdmi;
        monitorSpeakers = audio.addDevice(speakers);
        // The monitor plays the sound before the system volume is routed.
        audio.setDefaultOutput(monitorSpeakers);
        presets = std::make_unique<Presets>(defaults, clock, zone, *manager);
        router = std::make_unique<AudioRouter>(audio, *manager, defaults, clock, &plugIn);
        // Comes after the device and the default output are in place, so that setup is not met as
        // a change.
        router->installSystemListeners();
        settle();
    }

    void open()
    {
        // Built here and not in the constructor, so a test can first change plugIn and have the
        // pane start from that state. The editor is passed as a bare pointer and ends up as a
        // child of the pane, which the first test confirms with findChild().
        pane = std::make_unique<AmploSettings>(*router, defaults, new ScheduleEditor(*presets, clock, zone));
        pane->resize(640, 520);
        pane->show();
        QCoreApplication::processEvents();
    }

    void settle(qint64 ms = 0)
    {
        // Work finished in one round can queue more for the next, so several rounds are run. The
        // clock moves by ms in the first round only: settle(3000) advances 3000 ms in total, not
        // six times that.
        for (int i = 0; i < 6; ++i) {
            clock.advance(i == 0 ? ms : 0);
            QCoreApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // Widgets come and go with the state of the driver, so each call searches again. Don't
        // keep a returned pointer across a settle().
        QWidget* content = pane->systemVolumeContent();
        return content ? content->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QString text(const char* name) const
    {
        auto* label = find<QLabel>(name);
        // A missing label reads as empty text, so a comparison fails with a message and does not
        // crash.
        return label ? label->text() : QString();
    }
};

TEST(AmploPane, WithoutTheDriverOnlyTheExplanationAndTheInstallButton)
{
    AmploRig rig;
    rig.open();
    ASSERT_NE(rig.find("explanation"), nullptr);
    EXPECT_NE(rig.find<QPushButton>("install"), nullptr);
    // Null means the widget does not exist, which is stricter than hidden.
    EXPECT_EQ(rig.find("enable"), nullptr);
    EXPECT_EQ(rig.find("remove"), nullptr);
    EXPECT_EQ(rig.find("status"), nullptr) << "an empty status shows no line";
    EXPECT_EQ(rig.find("inUse"), nullptr);
    // The schedule editor sits in the pane, above the system-volume section.
    EXPECT_NE(rig.pane->findChild<ScheduleEditor*>(), nullptr);
}

TEST(AmploPane, InstallingEnablingDisablingAndRemoving)
{
    AmploRig rig;
    rig.open();
    // The click only starts the install; the coroutine gets to its end during settle().
    rig.find<QPushButton>("install")->click();
    rig.settle();
    EXPECT_TRUE(rig.plugIn.isInstalled);
    ASSERT_NE(rig.find<QCheckBox>("enable"), nullptr);
    // Installing the driver does not by itself redirect the sound.
    EXPECT_FALSE(rig.find<QCheckBox>("enable")->isChecked());
    EXPECT_NE(rig.find("remove"), nullptr);
    EXPECT_EQ(rig.find("install"), nullptr);
    EXPECT_EQ(rig.text("inUse"), "Kovantri Audio is a module of PipeWire.");
    EXPECT_EQ(rig.find("active"), nullptr);

    // Switched on: the routing starts and the pane says so.
    rig.find<QCheckBox>("enable")->click();
    rig.settle(3000);
    EXPECT_TRUE(rig.defaults.boolean("beta.systemVolume").value_or(false));
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    EXPECT_NE(rig.find("active"), nullptr);
    // Compared as an optional, so this also fails if no device was published.
    EXPECT_EQ(rig.audio.defaultOutput(), rig.plugIn.device);

    // Off: the label goes and the monitor's speakers are the default output again.
    rig.find<QCheckBox>("enable")->click();
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.find("active"), nullptr);
    EXPECT_EQ(rig.audio.defaultOutput(), rig.monitorSpeakers);

    // On again, then removed: routing stops, the install button is back, the setting stays.
    rig.find<QCheckBox>("enable")->click();
    rig.settle();
    ASSERT_TRUE(rig.router->active());
    rig.find<QPushButton>("remove")->click();
    // No time passes here, so the checks below see the moment between stopping the routing and
    // removing the plug-in.
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.audio.defaultOutput(), rig.monitorSpeakers) << "given back before the server restarts";
    EXPECT_TRUE(rig.plugIn.isInstalled) << "the session manager is given a moment to store the default";
    // Advancing by exactly the router's own delay lets the removal go ahead.
    rig.settle(AudioRouter::storeDefaultMs);
    EXPECT_FALSE(rig.plugIn.isInstalled);
    EXPECT_NE(rig.find("install"), nullptr);
    EXPECT_EQ(rig.find("enable"), nullptr);
    EXPECT_TRUE(rig.defaults.boolean("beta.systemVolume").value_or(false));
    EXPECT_EQ(rig.audio.defaultOutput(), rig.monitorSpeakers);
}

TEST(AmploPane, EnablingBeforeTheServerLoadedTheDeviceSaysSoAndKeepsTheSetting)
{
    AmploRig rig;
    // Set before the install, which then reports success although no device is published.
    rig.plugIn.serverLoadsIt = false;
    rig.open();
    rig.find<QPushButton>("install")->click();
    rig.settle();
    rig.find<QCheckBox>("enable")->click();
    rig.settle(3000);
    EXPECT_EQ(rig.text("status"),
              "The Kovantri Audio device is not loaded yet. Log out and back in, or reinstall the driver.");
    // The box shows the user's choice, not whether routing works, so it stays checked while the
    // router is inactive.
    EXPECT_TRUE(rig.find<QCheckBox>("enable")->isChecked());
    EXPECT_FALSE(rig.router->active());
}

TEST(AmploPane, WithoutAServerThatLoadsTheModuleTheStandInIsUsedAndNamed)
{
    AmploRig rig;
    // The install button is offered all the same. The plug-in answers Unavailable, and the router
    // falls back to an output of its own.
    rig.plugIn.canInstall = false;
    rig.open();
    rig.find<QPushButton>("install")->click();
    rig.settle();
    EXPECT_FALSE(rig.plugIn.isInstalled);
    ASSERT_NE(rig.find("enable"), nullptr);
    EXPECT_EQ(rig.text("inUse"), "Kovantri Audio is a stand-in output: the audio server cannot load the module.");
}

TEST(AmploPane, Screenshots)
{
    const QString dir = test::screenshotDir();
    // The palette belongs to the whole application, so it is kept here and put back after the
    // loop; otherwise later tests would run dark.
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? kov::test::darkPalette() : light);
        for (const char* state : {"none", "active", "not-loaded"}) {
            // A fresh rig for each picture, so no state carries over from the one before.
            AmploRig rig;
            rig.plugIn.serverLoadsIt = std::string(state) != "not-loaded";
            if (std::string(state) != "none") {
                // The router is passed as a parameter because parameters live in the coroutine's
                // frame, while captures would die with the temporary lambda. installDriver() is
                // not awaited; the settle() below lets it finish.
                QCoro::waitFor([](AudioRouter& r) -> QCoro::Task<> { r.installDriver(); co_return; }(*rig.router));
                rig.settle();
                // Stored before start(), so the router finds the setting switched on.
                rig.defaults.setBool("beta.systemVolume", true);
                rig.router->start();
                rig.settle(3000);
            }
            rig.open();
            rig.pane->setAutoFillBackground(true);
            QCoreApplication::processEvents();
            // save() returns false when the file cannot be written, so a missing folder fails the
            // test. Names look like amplo-active-dark.png.
            EXPECT_TRUE(rig.pane->grab().save(
                dir + QStringLiteral("/amplo-%1-%2.png").arg(state, dark ? "dark" : "light")));
        }
    }
    QApplication::setPalette(light);
}

} // namespace
} // namespace kov
