/*
 * Tests the audio router against a simulated sound server in virtual time. A test gives the
 * display manager its controllers and the server its devices, then makes a router and starts it.
 * Volume and mute set on the device "Kovantri Audio" should arrive at the matching monitor's
 * controller, a level of the monitor should move the device, and samples played into the device
 * should be heard on the monitor's output. Notices and timers run when the clock is advanced, so a
 * step is followed by settle() before its outcome is checked. Later tests end the routing in
 * different ways and check that the user's own output returns.
 */
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kov {
namespace {

// Levels put in through setLevels() stand for values read from the monitor. They differ from
// set(), which is a request to change the monitor; the tests count volumeSet to tell the two
// apart.
struct TestController final : MonitorController {
    TestController(const Monitor& m, SettingsStore& s) : MonitorController(m, s) {}
    void setLevels(ControlValues v) { setValues(std::move(v)); }
};

// A display manager with hand-made controllers, a simulated audio server with a built-in
// output, and the router under test, all in virtual time.
struct Rig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimPermissions permissions;
    Platform platform;
    SettingsStore store{defaults};
    SimAudio audio{clock};
    // The manager and the router come after the audio server, the clock and the defaults they use,
    // and the router after the manager, so destruction runs the other way round and the router
    // goes while everything it refers to still exists.
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<AudioRouter> router;
    quint32 builtIn = 0;

    Rig()
    {
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.audio = &audio;
        manager = std::make_unique<DisplayManager>(platform, StartupServices::empty(), QStringList{"kovantri"});
        // Read before a test adds devices, while the first one is still the server's built-in
        // output.
        builtIn = audio.devices().first().id;
        settle();
    }

    // Tests of a restart pass the same path to both routers, so that the second finds what the
    // first remembered. The old router must be reset or killed beforehand: the assignment
    // constructs the new one before it destroys the old, and two would be listening at once.
    void makeRouter(const QString& rememberedOutput = {})
    {
        router = std::make_unique<AudioRouter>(audio, *manager, defaults, clock, nullptr, rememberedOutput);
        router->installSystemListeners();
    }

    // The process dies: nothing of the router runs any more, and nothing it would do at quit
    // happens.
    void killRouter()
    {
        // release() gives up the pointer without running the destructor, which would hand the
        // output back as a clean quit does.
        AudioRouter* dead = router.release();
        // With no signal and no slot named, each of these calls cuts every connection from that
        // sender to the dead router: the server's notices, the manager's changes and the
        // application's quit.
        QObject::disconnect(&audio, nullptr, dead, nullptr);
        QObject::disconnect(manager.get(), nullptr, dead, nullptr);
        QObject::disconnect(QCoreApplication::instance(), nullptr, dead, nullptr);
        killed.emplace_back(dead);
    }
    // Routers of processes that were killed: never destroyed while the test runs.
    struct Leak {
        // Empty so that dropping the pointer does not run the router's destructor, and with it the
        // hand-back that a killed process could not do.
        void operator()(AudioRouter*) const {}
    };
    std::vector<std::unique_ptr<AudioRouter, Leak>> killed;

    // Sets the two switches separately: the routing itself, and the mark that the driver is
    // installed. With standIn false a start asks for the driver, unless the server already
    // publishes a device of the right name.
    void enable(bool standIn = true)
    {
        defaults.setBool("beta.systemVolume", true);
        if (standIn)
            defaults.setBool(AudioDriver::installedKey, true);
    }

    std::shared_ptr<TestController> controller(const QString& name, qint64 volume = 50, quint32 displayId = 0)
    {
        Monitor m;
        m.name = name;
        m.key = name;
        m.displayID = displayId;
        auto c = std::make_shared<TestController>(m, store);
        // The level is in place before a router sees the controller, so the routing starts with a
        // known volume. A test that needs an unknown one builds its controller by hand.
        c->setLevels({{Control::Volume, ControlValue{volume, 100}}});
        return c;
    }

    // The defaults describe an HDMI device without labels; a test changes the transport or the
    // labels where the choice of device depends on them. The id returned is the server's, and a
    // device added again must be looked up by its new one.
    quint32 monitorDevice(const QString& name, const QString& monitorName, AudioTransport transport = AudioTransport::Hdmi,
                          QStringList labels = {})
    {
        AudioDevice d;
        d.name = name;
        d.monitorName = monitorName;
        d.transport = transport;
        d.labels = labels;
        return audio.addDevice(d);
    }

    // Lets posted notices and timers run.
    void settle(qint64 ms = 0)
    {
        // Five rounds, because a notice that is delivered may post another. Time moves in the
        // first round alone, so settle(500) advances the clock by exactly 500 ms, which the tests
        // of delays rely on.
        for (int i = 0; i < 5; ++i)
            clock.advance(i == 0 ? ms : 0);
    }

    // Looked up by name at each call, since the device can be removed and made again during a
    // test. It is empty while there is no such device, so callers that dereference it must know
    // that the routing runs.
    std::optional<quint32> virtualDevice() const
    {
        const auto d = audio.deviceNamed("Kovantri Audio");
        return d ? std::optional<quint32>(d->id) : std::nullopt;
    }
    qint64 monitorVolume(const MonitorControllerPtr& c) const { return c->values().value(Control::Volume).current; }
};

// enable() is not called here, so the routing is off although a monitor and a matching output
// exist. The listeners are installed all the same, and neither the start nor the device change may
// make a module or move the default.
TEST(AudioRouter, SwitchedOffItTouchesNothing)
{
    Rig rig;
    rig.monitorDevice("HDMI", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter();
    rig.router->start();
    rig.audio.removeDevice(rig.audio.devices().last().id); // a device change
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_TRUE(rig.router->status().isEmpty());
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.modules().isEmpty());
}

TEST(AudioRouter, StatusTellsWhatIsMissing)
{
    // One row sets up the driver mark, the monitors and a single audio device, and names the
    // untranslated text that the status should show.
    struct Case {
        const char* name;
        bool standIn;
        QStringList controllers;
        QString deviceMonitorName;
        AudioTransport transport;
        const char* status;
    };
    // The first row has a matching monitor and device, so its message shows that the missing
    // driver is reported ahead of anything else. The next two need two monitors each: with just
    // one, an HDMI output would be accepted whatever its name.
    const Case cases[] = {
        {"nothing installed", false, {"LG ULTRAFINE"}, "LG ULTRAFINE", AudioTransport::Hdmi, "Install the audio driver first."},
        {"two monitors, no name matches", true, {"DELL U2720Q", "BenQ PD3200U"}, "LG ULTRAFINE", AudioTransport::Hdmi,
         "No monitor speakers found."},
        {"a matching name on a USB device", true, {"LG ULTRAFINE", "DELL U2720Q"}, "LG ULTRAFINE", AudioTransport::Usb,
         "No monitor speakers found."},
        {"no monitor at all", true, {}, "LG ULTRAFINE", AudioTransport::Hdmi, "No monitor speakers found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.enable(c.standIn);
        rig.monitorDevice("HDMI / DisplayPort 1", c.deviceMonitorName, c.transport);
        QList<MonitorControllerPtr> list;
        for (const auto& n : c.controllers)
            list << rig.controller(n);
        // The monitors are set before the router is made, so the start already sees the complete
        // list.
        rig.manager->setControllers(list);
        rig.makeRouter();
        rig.router->start();
        rig.settle();
        EXPECT_FALSE(rig.router->active());
        EXPECT_EQ(rig.router->status(), L10n::text(c.status));
        EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
        EXPECT_TRUE(rig.audio.modules().isEmpty()) << "nothing made for a routing that does not run";
    }
}

// The rows go through the ways a device is tied to a monitor: a sole monitor, a name contained in
// the other, or a shared connector. Where more than one device fits, the default output wins, and
// otherwise the first.
TEST(AudioRouter, ChoosesTheMonitorsOwnDevice)
{
    struct Case {
        const char* name;
        QStringList controllers;
        QList<QPair<QString, QStringList>> devices; // monitor name, labels
        int defaultIndex;                           // which device is the default output (-1: built-in)
        int chosen;                                 // which device is forwarded to
        QString controllerOfChosen;
    };
    // In the third row "ultrafine" is found inside "LG ULTRAFINE 5K", so the comparison ignores
    // case and accepts a part of the name. In the last row the device has no monitor name, and the
    // label "HDMI-1" alone has to lead to the monitor.
    const Case cases[] = {
        {"the only monitor, whatever the device's name", {"DELL U2720Q"}, {{"", {}}}, -1, 0, "DELL U2720Q"},
        {"the device names the monitor", {"DELL U2720Q", "LG ULTRAFINE"}, {{"LG ULTRAFINE", {}}}, -1, 0, "LG ULTRAFINE"},
        {"the monitor's name holds the device's", {"LG ULTRAFINE 5K", "DELL"}, {{"ultrafine", {}}}, -1, 0, "LG ULTRAFINE 5K"},
        {"two matching devices: the default one", {"DELL U2720Q", "LG ULTRAFINE"},
         {{"DELL U2720Q", {}}, {"LG ULTRAFINE", {}}}, 1, 1, "LG ULTRAFINE"},
        {"two matching devices, neither default: the first", {"DELL U2720Q", "LG ULTRAFINE"},
         {{"DELL U2720Q", {}}, {"LG ULTRAFINE", {}}}, -1, 0, "DELL U2720Q"},
        {"the connector the device names", {"DELL U2720Q", "LG ULTRAFINE"}, {{"", {"hdmi-output-0", "HDMI-1"}}}, -1, 0,
         "LG ULTRAFINE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.enable();
        // Two displays whose connector names the last row needs. Its label "HDMI-1" is the screen
        // name of display 2, and the second controller in that row, LG ULTRAFINE, is given
        // displayID 2 below.
        DisplayInfo dell;
        dell.id = 1;
        dell.screenName = "DP-1";
        DisplayInfo lg;
        lg.id = 2;
        lg.screenName = "HDMI-1";
        rig.displays.setDisplays({dell, lg});
        QList<quint32> ids;
        int n = 0;
        // The devices are called "Digital Output 1", "Digital Output 2" and so on, so their own
        // names give no hint of the monitor.
        for (const auto& [monitorName, labels] : c.devices)
            ids << rig.monitorDevice(QStringLiteral("Digital Output %1").arg(++n), monitorName, AudioTransport::Hdmi, labels);
        // Set before the start, because the default output of that moment decides between two
        // matching devices. With -1 the built-in output stays the default, and it is no candidate.
        if (c.defaultIndex >= 0)
            rig.audio.setDefaultOutput(ids[c.defaultIndex]);
        QList<MonitorControllerPtr> list;
        // Counts up before each use, so the controllers get the ids 1, 2 in the order of the row,
        // matching the displays above.
        quint32 display = 0;
        for (const auto& name : c.controllers)
            list << rig.controller(name, 50, ++display);
        rig.manager->setControllers(list);
        rig.makeRouter();
        rig.router->start();
        rig.settle();
        ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
        EXPECT_EQ(rig.router->monitorDevice(), ids[c.chosen]);
        // Asserted before the next line dereferences it, so a missing controller ends the test
        // instead of crashing it.
        ASSERT_TRUE(rig.router->monitorController(ids[c.chosen]));
        EXPECT_EQ(rig.router->monitorController(ids[c.chosen])->monitor().name, c.controllerOfChosen);
    }
}

// The routing running on one monitor: the device "Kovantri Audio" is made and is the default,
// sound played to it reaches the monitor's device.
struct Routing : ::testing::Test {
    Rig rig;
    quint32 monitor = 0;
    std::shared_ptr<TestController> lg;

    // Has two monitors, so the device must be matched by name, and the second one can show that
    // only the routed monitor is affected. If the assertion at the end fails, gtest skips the body
    // of the test, which is why the bodies may dereference virtualDevice() right away.
    void SetUp() override
    {
        rig.enable();
        monitor = rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE", AudioTransport::Hdmi);
        lg = rig.controller("LG ULTRAFINE", 50);
        rig.manager->setControllers({lg, rig.controller("DELL U2720Q", 20)});
        rig.settle();
        rig.makeRouter();
        rig.router->start();
        rig.settle();
        ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    }

    // Plays the part of the desktop's volume slider: it changes the virtual device and lets the
    // router's answer run.
    void systemSetsVolume(double v)
    {
        rig.audio.setVolume(*rig.virtualDevice(), v);
        rig.settle();
    }
    void systemMutes(bool m)
    {
        rig.audio.setMuted(*rig.virtualDevice(), m);
        rig.settle();
    }
};

TEST_F(Routing, MakesTheDeviceTheDefaultAndForwardsItsSound)
{
    const auto virt = rig.virtualDevice();
    ASSERT_TRUE(virt);
    EXPECT_EQ(rig.router->virtualDevice(), *virt);
    EXPECT_EQ(rig.audio.defaultOutput(), *virt);
    EXPECT_TRUE(rig.router->status().isEmpty());
    // The one module is the device that the router had the server make; the tests of stopping
    // expect the list to be empty again.
    EXPECT_EQ(rig.audio.modules().size(), 1);
    // The system slider shows the monitor's level.
    EXPECT_NEAR(*rig.audio.volume(*virt), 0.5, 1e-6);

    // The right channel is half as loud as the left, so swapped or mixed channels would fail the
    // comparison below.
    std::vector<float> left(960), right(960);
    for (int i = 0; i < 960; ++i) {
        left[i] = std::sin(i * 0.05f);
        right[i] = 0.5f * std::sin(i * 0.05f);
    }
    rig.audio.play(*virt, left, right);
    rig.settle(100);
    const auto& heard = rig.audio.heard(monitor, 0);
    const auto& heardRight = rig.audio.heard(monitor, 1);
    // The forwarding may deliver some silence before the sound, so the start of the signal is
    // searched for instead of assumed.
    const auto first = std::find_if(heard.begin(), heard.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(first, heard.end()) << "the monitor played nothing";
    // The first sample that is not zero corresponds to left[1], since left[0] is sin(0). Going
    // back by one lines up the two: if it is found at 481, at is 480 and heard[481] is compared
    // with left[1].
    const std::size_t at = std::size_t(first - heard.begin()) - 1; // sin(0) is silent too
    for (int i = 1; i < 960; ++i) {
        ASSERT_FLOAT_EQ(heard[at + i], left[i]) << i;
        ASSERT_FLOAT_EQ(heardRight[at + i], right[i]) << i;
    }
}

// The forwarding rests while nothing plays into the device: a few seconds after the last
// program stopped (its last sound still passes through), not during a short pause, and wakes
// when one plays. A server that does not say keeps it running.
TEST_F(Routing, TheForwardingRestsAfterTheDeviceFellSilentAndWakesWhenSomethingPlays)
{
    const quint32 virt = *rig.virtualDevice();
    // The same object is used across rest and wake: resting stops its streams but does not replace
    // it. After stop() the router has no passthrough.
    Passthrough* forwarding = rig.router->passthrough();
    ASSERT_TRUE(forwarding);
    // setPlaying() has not been called yet, so the server has said nothing about who plays. Even
    // twice the waiting time must not bring the forwarding to rest then.
    rig.settle(AudioRouter::restAfterMs * 2);
    EXPECT_FALSE(forwarding->resting()) << "the server told nothing";
    const int both = rig.audio.runningStreams();
    // Two streams make up the running forwarding. Resting takes the count to 0 and waking brings
    // it back to 2.
    ASSERT_EQ(both, 2);

    rig.audio.setPlaying(virt, true);
    rig.settle();
    rig.audio.setPlaying(virt, false);
    // The pause ends 500 ms before the limit. The full wait that follows goes past the moment at
    // which the first countdown would have ended, so it shows that playing again cancelled it.
    rig.settle(AudioRouter::restAfterMs - 500);
    rig.audio.setPlaying(virt, true); // the next track
    rig.settle(AudioRouter::restAfterMs);
    EXPECT_FALSE(forwarding->resting()) << "a pause between two tracks";
    EXPECT_EQ(rig.audio.runningStreams(), both);

    rig.audio.setPlaying(virt, false);
    // This wait and the 500 ms after it add up to exactly restAfterMs, so the forwarding is
    // checked just before the limit and again on it.
    rig.settle(AudioRouter::restAfterMs - 500);
    EXPECT_FALSE(forwarding->resting()) << "what was played last still passes through";
    rig.settle(500);
    EXPECT_TRUE(forwarding->resting());
    EXPECT_EQ(rig.audio.runningStreams(), 0);
    // Resting is not stopping: the router still counts as active, and the virtual device stays for
    // programs to play into.
    EXPECT_TRUE(rig.router->active());

    // A program plays: the sound reaches the monitor again, unchanged.
    rig.audio.setPlaying(virt, true);
    rig.settle();
    EXPECT_FALSE(forwarding->resting());
    EXPECT_EQ(rig.audio.runningStreams(), both);
    std::vector<float> left(960);
    for (int i = 0; i < 960; ++i)
        left[i] = std::sin(float(i) * 0.05f);
    // What was heard piles up over the whole test, so the length before playing marks where the
    // new sound begins.
    const std::size_t before = rig.audio.heard(monitor, 0).size();
    rig.audio.play(virt, left, left);
    rig.settle(100);
    const std::vector<float> heard(rig.audio.heard(monitor, 0).begin() + std::ptrdiff_t(before), rig.audio.heard(monitor, 0).end());
    const auto first = std::find_if(heard.begin(), heard.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(first, heard.end()) << "the monitor played nothing after the wake";
    const std::size_t at = std::size_t(first - heard.begin()) - 1;
    // The loop reads up to at + 959, so there must be at least at + 960 samples. If the end of the
    // signal were cut off, the test would stop here and not read past the vector.
    ASSERT_GE(heard.size(), at + 960);
    for (int i = 1; i < 960; ++i)
        ASSERT_FLOAT_EQ(heard[at + i], left[i]) << i;

    // Stopping the routing while it rests ends it as ever.
    rig.audio.setPlaying(virt, false);
    rig.settle(AudioRouter::restAfterMs);
    ASSERT_TRUE(rig.router->passthrough()->resting());
    rig.router->stop(true);
    rig.settle();
    EXPECT_EQ(rig.audio.runningStreams(), 0);
    EXPECT_FALSE(rig.router->active());
}

// The device's volume from 0 to 1 becomes a whole level of the monitor's 100. 0.125 gives 12.5 and
// is rounded up to 13, where cutting off would give 12; 1.5, a boosted volume, is held at 100.
TEST_F(Routing, MirrorsTheSystemVolumeOntoTheMonitor)
{
    struct Step {
        double volume;
        qint64 expected;
    };
    for (const Step s : {Step{0.5, 50}, Step{0.125, 13}, Step{0.3, 30}, Step{1.0, 100}, Step{1.5, 100}, Step{0.0, 0}}) {
        systemSetsVolume(s.volume);
        EXPECT_EQ(rig.monitorVolume(lg), s.expected) << s.volume;
    }
}

TEST_F(Routing, TheMonitorsVolumeGoesBackWithoutAnEcho)
{
    lg->set(Control::Volume, 30, true);
    rig.settle();
    // The level 30 of 100 becomes 0.3 on the device.
    EXPECT_NEAR(*rig.audio.volume(*rig.virtualDevice()), 0.3, 1e-6);
    // The device's own change to 0.3 is reported to the router as well. It maps to 30 again, the
    // value remembered as last sent, so the monitor stays where it was and the two do not push
    // each other.
    EXPECT_EQ(rig.router->lastSentVolume(), 30);
    EXPECT_EQ(rig.monitorVolume(lg), 30);
    // Another monitor's volume does not move the system slider.
    rig.manager->controllers()[1]->set(Control::Volume, 80, true);
    rig.settle();
    EXPECT_NEAR(*rig.audio.volume(*rig.virtualDevice()), 0.3, 1e-6);
}

// The monitor's level changes and the device is asked to take it; a report the server sends
// before it has taken it still carries the device's old level, which is no change of the user's.
TEST_F(Routing, AReportOfTheDevicesOldLevelDoesNotReachTheMonitor)
{
    const quint32 virt = *rig.virtualDevice();
    ASSERT_NEAR(*rig.audio.volume(virt), 0.5, 1e-6);
    int sent = 0;
    // Counts the levels sent to the monitor. Setting the same value again would not show in
    // values(), but it would show here.
    QObject::connect(lg.get(), &MonitorController::volumeSet, [&] { ++sent; });
    // There is no settle() between this line and the next, so the device still stands at 0.5 when
    // the stale report arrives. Taken for a change by the user, it would throw the monitor back
    // from 30 to 50.
    lg->setLevels({{Control::Volume, ControlValue{30, 100}}});
    rig.audio.setVolume(virt, 0.5);
    rig.settle();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(rig.monitorVolume(lg), 30);
    // The server reports the level asked for: the device's changes go to the monitor again.
    rig.audio.setVolume(virt, 0.3);
    rig.settle();
    // Once the device has reported 0.3 the two agree, and the next change counts as the user's:
    // 0.45 arrives as 45.
    systemSetsVolume(0.45);
    EXPECT_EQ(rig.monitorVolume(lg), 45);
}

// Muting sends the monitor to 0, but neither the saved level nor the slider follows it there.
// Those two hold the 40 to which the unmute returns.
TEST_F(Routing, MuteThenUnmuteKeepsTheLevel)
{
    systemSetsVolume(0.4);
    ASSERT_EQ(rig.monitorVolume(lg), 40);
    systemMutes(true);
    EXPECT_EQ(rig.monitorVolume(lg), 0);
    EXPECT_EQ(lg->settings().volume, 40) << "the saved level is not the mute's silence";
    EXPECT_NEAR(*rig.audio.volume(*rig.virtualDevice()), 0.4, 1e-6) << "the slider keeps its level under the mute";
    systemMutes(false);
    EXPECT_EQ(rig.monitorVolume(lg), 40);
}

TEST_F(Routing, AMutedDeviceForwardsSilence)
{
    // The server's capture of the device ignores its mute, as a monitor of a sink does.
    const quint32 virt = *rig.virtualDevice();
    // The samples jump between -0.5 and 0.5, so a sound passed on has a peak of 0.5, well above
    // the limit of 0.1 used below.
    std::vector<float> loud(960);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = i % 2 ? 0.5f : -0.5f;
    const auto play = [&] {
        rig.audio.play(virt, loud, loud);
        rig.settle(100);
    };
    // Returns the highest absolute sample of the left channel from the given position on, or 0 if
    // there is none after it.
    const auto loudest = [&](std::size_t from) {
        const auto& heard = rig.audio.heard(monitor, 0);
        float peak = 0;
        for (std::size_t i = from; i < heard.size(); ++i)
            peak = std::max(peak, std::abs(heard[i]));
        return peak;
    };
    systemMutes(true);
    std::size_t before = rig.audio.heard(monitor, 0).size();
    play();
    // Needed for the next check to mean something: without new samples the peak would be 0 as
    // well. Under the mute the stream goes on and carries zeros.
    EXPECT_GT(rig.audio.heard(monitor, 0).size(), before);
    EXPECT_EQ(loudest(before), 0.0f) << "muted, the monitor hears nothing";
    systemMutes(false);
    before = rig.audio.heard(monitor, 0).size();
    play();
    EXPECT_GT(loudest(before), 0.1f) << "unmuted, the sound flows again";
}

// What stop() does depends on the default output at that moment. If it is still the virtual
// device, the earlier output is restored; if the user has chosen another one, that choice is kept.
TEST_F(Routing, StopGivesBackOnlyAnOutputItTookOver)
{
    AudioDevice headset;
    headset.name = "USB Headset";
    headset.key = "usb-headset";
    headset.transport = AudioTransport::Usb;
    const quint32 usb = rig.audio.addDevice(headset);
    rig.settle();
    struct Case {
        const char* name;
        std::optional<quint32> pickedWhileRouting; // none: the default stays the virtual device
        quint32 afterStop;
    };
    // The second row picks the very device the routing forwards to. It too counts as the user's
    // choice and is not replaced by the built-in output.
    const Case cases[] = {
        {"nobody changed it: the old default comes back", std::nullopt, rig.builtIn},
        {"the user picked the monitor's speakers", monitor, monitor},
        {"the user picked another output", usb, usb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first row the routing already runs from SetUp(), so this start must leave it
        // running. In the later rows it starts again after the stop of the row before.
        rig.router->start();
        rig.settle();
        ASSERT_TRUE(rig.router->active());
        ASSERT_EQ(rig.audio.defaultOutput(), rig.virtualDevice());
        if (c.pickedWhileRouting)
            rig.audio.setDefaultOutput(*c.pickedWhileRouting);
        rig.settle();
        rig.router->stop(true);
        rig.settle();
        EXPECT_EQ(rig.audio.defaultOutput(), c.afterStop);
        // Back where the first case began.
        rig.audio.setDefaultOutput(rig.builtIn);
        // Without the return to the built-in output, the next start would remember the output
        // picked in this row as the one to give back.
        rig.settle();
    }
}

// The module, the virtual device, both streams and the passthrough must all be gone after the
// stop, and a new start has to make them afresh.
TEST_F(Routing, StopGivesTheOldDefaultBackAndRemovesWhatItMade)
{
    rig.router->stop(true);
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.router->passthrough(), nullptr);
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.modules().isEmpty());
    EXPECT_FALSE(rig.virtualDevice());
    EXPECT_EQ(rig.audio.runningStreams(), 0);
    // Switched on again, it routes again.
    rig.router->start();
    rig.settle();
    EXPECT_TRUE(rig.router->active());
}

TEST_F(Routing, QuittingEndsItLikeStop)
{
    // Destroys the router without calling stop() first, so the destructor alone has to give back
    // the output and remove the module.
    rig.router.reset();
    rig.settle();
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.modules().isEmpty());
    EXPECT_EQ(rig.audio.runningStreams(), 0);
}

// Only the audio device disappears; the controller stays in the manager's list. No start() follows
// when the device returns: the router has to notice it and resume by itself.
TEST_F(Routing, AMonitorThatGoesAwayHandsTheOutputBackAndComesBackToRouting)
{
    rig.audio.removeDevice(monitor);
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.router->passthrough(), nullptr);
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.modules().isEmpty());

    // The device comes back under an id that may differ, so the member is updated for the
    // comparison below.
    monitor = rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE", AudioTransport::Hdmi);
    rig.settle();
    EXPECT_TRUE(rig.router->active());
    EXPECT_EQ(rig.router->monitorDevice(), monitor);
    EXPECT_EQ(rig.audio.defaultOutput(), *rig.virtualDevice());
}

TEST_F(Routing, AServerThatGoesAwayIsFollowedAndTheOldDefaultStillComesBack)
{
    // A second output that was the default before the routing began.
    rig.router->stop(true);
    // The headset has a key besides its id. The key is what identifies it after the server
    // returns, when the devices are added anew.
    AudioDevice usb;
    usb.name = "USB Headset";
    usb.key = "usb-headset";
    usb.transport = AudioTransport::Usb;
    rig.audio.setDefaultOutput(rig.audio.addDevice(usb));
    rig.settle();
    rig.router->start();
    rig.settle();
    ASSERT_TRUE(rig.router->active());

    // Losing the server ends the routing at once. The output to give back has to survive in the
    // router, as there is nobody to hand it to.
    rig.audio.setConnected(false);
    rig.settle();
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.router->passthrough(), nullptr);

    rig.audio.setConnected(true);
    rig.audio.addDevice(usb);
    monitor = rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE", AudioTransport::Hdmi);
    rig.settle();
    // Active again without a call of start(): the return of the server and its devices is enough.
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    rig.router->stop(true);
    rig.settle();
    ASSERT_TRUE(rig.audio.defaultOutputDevice());
    // Compared by key and not with the id from before, since this headset was added a second time.
    EXPECT_EQ(rig.audio.defaultOutputDevice()->key, "usb-headset");
    EXPECT_TRUE(rig.audio.modules().isEmpty());
}

TEST(AudioRouter, AForwardingThatFailsSaysWhyAndDoesNotRetryByItself)
{
    Rig rig;
    rig.enable();
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter();
    // Makes one stream fail with the code 7, which should turn up in the status as "status(7)".
    rig.audio.failNextStream = 7;
    rig.router->start();
    // Only the next stream fails, so a retry within these five seconds would succeed and make the
    // router active. Finding it inactive shows that there was none.
    rig.settle(5000);
    EXPECT_FALSE(rig.router->active());
    EXPECT_EQ(rig.router->status(), L10n::format(L10n::text("Audio forwarding failed: %@"), {"status(7)"}));
    // The default and the modules are checked too, because a start that fails halfway must not
    // leave the sound going into a device that nobody forwards.
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.modules().isEmpty());
    // Nothing fails any more; the next start works.
    rig.router->start();
    rig.settle();
    EXPECT_TRUE(rig.router->active());
}

TEST(AudioRouter, InstallMakesTheDeviceAndStartsLaterRemoveTakesItAway)
{
    Rig rig;
    rig.enable(false);
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter();
    rig.router->start();
    rig.settle();
    ASSERT_EQ(rig.router->status(), L10n::text("Install the audio driver first."));

    int changes = 0;
    // Counts the notices to the user interface. Installing and removing give one each; the delayed
    // start in between adds none, as the count of 2 at the end shows.
    QObject::connect(rig.router.get(), &AudioRouter::changed, [&] { ++changes; });
    rig.router->installDriver();
    rig.settle();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(rig.router->driverInstalled());
    EXPECT_TRUE(rig.router->status().isEmpty());
    EXPECT_TRUE(rig.virtualDevice());
    // The device exists now, but the routing waits: it is still off here and runs once three more
    // seconds have passed.
    EXPECT_FALSE(rig.router->active());
    rig.settle(3000);
    EXPECT_TRUE(rig.router->active());

    // Removes the driver while the routing runs, so it has to stop the routing and restore the
    // output besides taking the device away.
    rig.router->uninstallDriver();
    rig.settle();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(rig.router->active());
    EXPECT_FALSE(rig.router->driverInstalled());
    EXPECT_TRUE(rig.audio.modules().isEmpty());
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    rig.router->start();
    rig.settle();
    EXPECT_EQ(rig.router->status(), L10n::text("Install the audio driver first."));
}

// A device with the expected name is used as it is, even without the installed mark. No module is
// made for it, so there is none to unload at the stop.
TEST(AudioRouter, ADevicePublishedByTheServerIsUsedAndLeftInPlace)
{
    Rig rig;
    rig.enable(false);
    AudioDevice published;
    published.name = "Kovantri Audio";
    published.transport = AudioTransport::Virtual;
    const quint32 virt = rig.audio.addDevice(published);
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter();
    rig.router->start();
    rig.settle();
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    EXPECT_EQ(rig.router->virtualDevice(), virt);
    EXPECT_TRUE(rig.audio.modules().isEmpty());
    rig.router->stop(true);
    rig.settle();
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn);
    EXPECT_TRUE(rig.audio.device(virt)) << "a device we did not make stays";
}

TEST(AudioRouter, TheUsersOutputComesBackWhateverEndedTheRouting)
{
    // The two killed variants change something between the runs. The two with a hung server leave
    // the default on the virtual device although the router asked for it to be given back.
    enum class End { Killed, KilledAndMonitorGone, KilledAndSwitchedOff, Quit, QuitWithAHungServer, QuitWhileTheServerHangs };
    struct Case {
        const char* name;
        End end;
        bool routesAfterRestart;
    };
    const Case cases[] = {
        {"killed while routing", End::Killed, true},
        {"killed, and the monitor is gone at restart", End::KilledAndMonitorGone, false},
        // The start with the routing off still gives the output back.
        {"killed, and the routing switched off before the restart", End::KilledAndSwitchedOff, false},
        {"a clean quit", End::Quit, true},
        {"a quit whose last changes the server never took", End::QuitWithAHungServer, true},
        // The application's quit, then the destructor: the second must not take the default
        // it asked for itself, unconfirmed, for the server's.
        {"a quit while the server hangs", End::QuitWhileTheServerHangs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        // The directory "kovantri" does not exist in the fresh temporary directory, so the router
        // has to create it before it can write the file.
        const QString file = state.filePath("kovantri/default-output");
        Rig rig;
        rig.enable();
        // The user's own default is not the built-in output a fallback would choose.
        AudioDevice headset;
        headset.name = "USB Headset";
        headset.key = "usb-headset";
        headset.transport = AudioTransport::Usb;
        rig.audio.setDefaultOutput(rig.audio.addDevice(headset));
        const quint32 monitor = rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
        rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
        rig.makeRouter(file);
        rig.router->start();
        rig.settle();
        ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
        // A killed process has no chance to write anything, so the file must be there as soon as
        // the default is taken over.
        EXPECT_TRUE(QFile::exists(file)) << "on the disk while the default is taken over";

        if (c.end == End::Quit) {
            rig.router.reset();
        } else if (c.end == End::QuitWhileTheServerHangs) {
            // Copied before the quit, because the router's clean-up may remove the device that the
            // server is later supposed to have kept.
            AudioDevice stillThere = *rig.audio.device(*rig.virtualDevice());
            rig.audio.setHung(true);
            // aboutToQuit is a private signal that code outside Qt cannot emit, so it is invoked
            // by name. The direct connection runs the connected slots before the call returns,
            // ahead of the destructor on the next line.
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            rig.router.reset();
            EXPECT_TRUE(QFile::exists(file)) << "the server never confirmed the default given back";
            // It resumes as it was: the device, and the default on it.
            rig.audio.setHung(false);
            rig.settle();
            // Puts the device back if the clean-up has removed it, so the next run meets the state
            // of a server that took none of the last requests.
            if (!rig.virtualDevice())
                rig.audio.addDevice(stillThere);
            rig.audio.setDefaultOutput(*rig.virtualDevice());
        } else if (c.end == End::QuitWithAHungServer) {
            // Here the router quits normally and the server's state is set back by hand
            // afterwards, which for the next run looks like a server that missed the last changes.
            AudioDevice stillThere = *rig.audio.device(*rig.virtualDevice());
            rig.router.reset();
            // As the server still has it: the device, and the default on it.
            rig.settle();
            if (!rig.virtualDevice())
                rig.audio.addDevice(stillThere);
            rig.audio.setDefaultOutput(*rig.virtualDevice());
        } else {
            rig.killRouter();
            rig.settle();
            EXPECT_EQ(rig.audio.defaultOutput(), rig.virtualDevice()) << "a killed process gives nothing back";
        }
        // Done between the two runs, so the next router finds the default on the virtual device
        // but no monitor to route to.
        if (c.end == End::KilledAndMonitorGone)
            rig.audio.removeDevice(monitor);
        if (c.end == End::KilledAndSwitchedOff)
            rig.defaults.setBool("beta.systemVolume", false);
        rig.settle();

        // The next run.
        rig.makeRouter(file);
        // At this start the default may still be the virtual device. The router must not remember
        // that as the user's output, but keep the headset noted by the run before.
        rig.router->start();
        rig.settle();
        EXPECT_EQ(rig.router->active(), c.routesAfterRestart) << rig.router->status().toStdString();
        // Where no routing runs, the start itself has to give the headset back. Where one runs,
        // that is left to the quit below.
        if (!c.routesAfterRestart) {
            ASSERT_TRUE(rig.audio.defaultOutputDevice());
            EXPECT_EQ(rig.audio.defaultOutputDevice()->key, "usb-headset") << "given back at start";
        }
        rig.router.reset();
        rig.settle();
        ASSERT_TRUE(rig.audio.defaultOutputDevice());
        EXPECT_EQ(rig.audio.defaultOutputDevice()->key, "usb-headset");
        // The run after finds the default given back and has nothing left to do.
        rig.makeRouter(file);
        // With the routing off, this start can do no more than hand back an output, which shows
        // whether anything was still remembered.
        rig.defaults.setBool("beta.systemVolume", false);
        rig.router->start();
        rig.settle();
        EXPECT_EQ(rig.audio.defaultOutputDevice()->key, "usb-headset");
        EXPECT_FALSE(QFile::exists(file)) << "nothing left to give back";
    }
}

// The monitor's volume is not known when the routing starts (read later, or restored when the
// monitor connects), and the device stands at the server's leftover 100 %: the device takes
// the monitor's volume as soon as it is known, and nothing reaches the monitor before that.
TEST(AudioRouter, TheDeviceTakesTheMonitorsVolumeBeforeAnyChangeIsSent)
{
    // The controller is built by hand and not with rig.controller(), which would give it a volume
    // of 50 from the outset.
    Rig rig;
    rig.enable();
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    Monitor m;
    m.name = "LG ULTRAFINE";
    m.key = "lg";
    auto lg = std::make_shared<TestController>(m, rig.store);
    rig.manager->setControllers({lg});
    rig.makeRouter();
    int sent = 0;
    QObject::connect(lg.get(), &MonitorController::volumeSet, [&] { ++sent; });
    rig.router->start();
    rig.settle();
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    const quint32 virt = *rig.virtualDevice();
    ASSERT_NEAR(*rig.audio.volume(virt), 1.0, 1e-6);

    // Unknown: a mute, an unmute and a step down send nothing.
    const auto changesWhileUnknown = [&](quint32 device) {
        // Takes the device as a parameter, because the second start has a device of its own. The
        // steps include a volume of 0.95, which would reach the monitor as 95 if it were mirrored.
        rig.audio.setMuted(device, true);
        rig.settle();
        rig.audio.setMuted(device, false);
        rig.settle();
        rig.audio.setVolume(device, 0.95);
        rig.settle();
    };
    changesWhileUnknown(virt);
    EXPECT_EQ(sent, 0) << "nothing goes to a monitor whose volume is not known";

    // Read (or restored on connect): the device follows before anything is sent.
    lg->setLevels({{Control::Volume, ControlValue{40, 100}}});
    rig.settle();
    // The level 40 read from the monitor moves the device to 0.4. The count stays at 0, as neither
    // the reading nor the device's following is a change sent to the monitor.
    EXPECT_NEAR(*rig.audio.volume(virt), 0.4, 1e-6);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(rig.monitorVolume(lg), 40);

    // From then on the changes go through, from the monitor's own level.
    rig.audio.setMuted(virt, true);
    rig.settle();
    // Now that the level is known the mute goes through and sends 0; the unmute then returns to
    // the 40 that the monitor had given.
    EXPECT_EQ(rig.monitorVolume(lg), 0);
    rig.audio.setMuted(virt, false);
    rig.settle();
    EXPECT_EQ(rig.monitorVolume(lg), 40) << "unmuted to the monitor's level, not the leftover 100";
    rig.audio.setVolume(virt, 0.35);
    rig.settle();
    EXPECT_EQ(rig.monitorVolume(lg), 35);
    // A level the monitor reads later moves the device again.
    lg->setLevels({{Control::Volume, ControlValue{60, 100}}});
    rig.settle();
    EXPECT_NEAR(*rig.audio.volume(virt), 0.6, 1e-6);

    // The same router starts again while the monitor's volume is unknown once more (it came
    // back and is not read yet): what the device followed before is no guide.
    rig.router->stop(true);
    rig.settle();
    // Clears the levels while the routing is stopped, so the second start knows as little of the
    // volume as the first did.
    lg->setLevels({});
    rig.router->start();
    rig.settle();
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    const quint32 again = *rig.virtualDevice();
    ASSERT_NEAR(*rig.audio.volume(again), 1.0, 1e-6);
    // Set back to zero because the mute, the unmute and the step to 35 above were sent and
    // counted.
    sent = 0;
    changesWhileUnknown(again);
    EXPECT_EQ(sent, 0) << "a second start: nothing goes to a monitor whose volume is not known";
    lg->setLevels({{Control::Volume, ControlValue{25, 100}}});
    rig.settle();
    EXPECT_NEAR(*rig.audio.volume(again), 0.25, 1e-6);
    EXPECT_EQ(sent, 0);
}

// After the routing stops, the server may tell of the default output before it has taken the
// one given back (it still reports the device): the output stays remembered, on the disk too,
// until the server confirms it.
TEST(AudioRouter, ANoticeBeforeTheServerTakesTheOutputBackKeepsItRemembered)
{
    // Uses a device published by the server, which the stop leaves in place. It can therefore
    // remain the confirmed default while the request to change it is pending.
    QTemporaryDir state;
    const QString file = state.filePath("default-output");
    Rig rig;
    rig.enable(false);
    AudioDevice published;
    published.name = "Kovantri Audio";
    published.transport = AudioTransport::Virtual;
    const quint32 virt = rig.audio.addDevice(published);
    AudioDevice headset;
    headset.name = "USB Headset";
    headset.key = "usb-headset";
    headset.transport = AudioTransport::Usb;
    const quint32 usb = rig.audio.addDevice(headset);
    rig.audio.setDefaultOutput(usb);
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter(file);
    rig.router->start();
    rig.settle();
    ASSERT_TRUE(rig.router->active()) << rig.router->status().toStdString();
    // The server keeps two answers: defaultOutput() includes a request not yet carried out,
    // confirmedDefaultOutput() is what it has really taken.
    ASSERT_EQ(rig.audio.confirmedDefaultOutput(), virt);

    rig.audio.setHung(true);
    rig.router->stop(true);
    rig.settle();
    ASSERT_EQ(rig.audio.defaultOutput(), usb) << "asked for";
    // Sent by hand as the premature notice. At this point defaultOutput() already names the
    // headset, so a router that trusted it would forget the output too early.
    emit rig.audio.defaultOutputChanged();
    rig.settle();
    EXPECT_TRUE(QFile::exists(file)) << "the server has not taken it yet";

    // The server resumes without the request: the remembered output, not the built-in one, is
    // what the next hand-back gives.
    rig.audio.setHung(false);
    rig.settle();
    // The pending request is lost when the server resumes, and the default is the virtual device
    // again.
    ASSERT_EQ(rig.audio.defaultOutput(), virt);
    // Switched off, so that the start gives the output back and does not route again. This time
    // the server confirms it, and the file can go.
    rig.defaults.setBool("beta.systemVolume", false);
    rig.router->start();
    rig.settle();
    EXPECT_EQ(rig.audio.defaultOutput(), usb);
    EXPECT_FALSE(QFile::exists(file));
}

// The default stands on the virtual device, but no file tells what it was before. The router then
// has to choose a real output, here the built-in one, even though the routing is off.
TEST(AudioRouter, SwitchedOffItStillGivesBackADefaultThatAKilledRunLeft)
{
    QTemporaryDir state;
    const QString file = state.filePath("default-output");
    Rig rig;
    AudioDevice published;
    published.name = "Kovantri Audio";
    published.transport = AudioTransport::Virtual;
    rig.audio.setDefaultOutput(rig.audio.addDevice(published));
    rig.settle();
    rig.makeRouter(file);
    rig.router->start();
    rig.settle();
    EXPECT_EQ(rig.audio.defaultOutput(), rig.builtIn) << "nothing remembered: a real output";
    EXPECT_TRUE(rig.router->status().isEmpty());
}

TEST(AudioRouter, AnInstallThatFailsSaysWhy)
{
    Rig rig;
    rig.enable(false);
    rig.monitorDevice("HDMI / DisplayPort 1", "LG ULTRAFINE");
    rig.manager->setControllers({rig.controller("LG ULTRAFINE")});
    rig.makeRouter();
    // The server goes away before the installation, so no device can be made, and the installed
    // mark must stay unset.
    rig.audio.setConnected(false);
    rig.settle();
    rig.router->installDriver();
    rig.settle();
    EXPECT_EQ(rig.router->status(), L10n::text("No sound server is running."));
    EXPECT_FALSE(rig.router->driverInstalled());
    // Five seconds are longer than the three after which a successful installation is seen
    // routing, so a delayed start would have shown by now.
    rig.settle(5000);
    EXPECT_FALSE(rig.router->active()) << "a failed install starts nothing";
}

} // namespace
} // namespace kov
