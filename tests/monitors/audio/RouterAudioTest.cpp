// Runs under scripts/with-audio.sh: a private PulseAudio with the null sinks "speakers" (the
// default output) and "monitor_speakers". The test adds a null sink that looks like a
// monitor's HDMI audio and routes the system volume to it.
#include "app/monitors/DisplayManager.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/AudioSignal.h"
#include "fixtures/BusyRetry.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxAudio.h"
#include "platform/sim/SimPlatform.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

namespace kov {
namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

struct TestController final : MonitorController {
    TestController(const Monitor& m, SettingsStore& s) : MonitorController(m, s) {}
    void setLevels(ControlValues v) { setValues(std::move(v)); }
};

struct RoutedServer : ::testing::Test {
    SystemClock clock;
    MemoryDefaults defaults;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimPermissions permissions;
    Platform platform;
    SettingsStore store{defaults};
    LinuxAudio audio{clock};
    // The desktop's own volume control, another client of the server.
    LinuxAudio desktop{clock, QStringLiteral("desktop")};
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<AudioRouter> router;
    std::shared_ptr<TestController> lg;
    std::optional<quint32> monitorModule;
    QString oldDefault;

    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([&] { return audio.connected() && desktop.connected(); })) << "no audio server";
        oldDefault = audio.defaultOutputDevice()->key;
        monitorModule = QCoro::waitFor(audio.loadModule(
            "module-null-sink", "sink_name=lg_hdmi rate=44100 sink_properties='device.description=\"HDMI / DisplayPort\" "
                                "device.product.name=\"LG ULTRAFINE\" device.profile.name=hdmi-stereo'"));
        ASSERT_TRUE(monitorModule);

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
        lg = std::make_shared<TestController>(m, store);
        lg->setLevels({{Control::Volume, ControlValue{40, 100}}});
        Monitor other;
        other.name = "DELL U2720Q";
        other.key = "dell";
        manager->setControllers({lg, std::make_shared<TestController>(other, store)});

        defaults.setBool("beta.systemVolume", true);
        defaults.setBool(AudioDriver::installedKey, true);
        router = std::make_unique<AudioRouter>(audio, *manager, defaults, clock);
        router->installSystemListeners();
        router->start();
        ASSERT_TRUE(waitUntil([&] { return !router->busy() && router->active(); })) << router->status().toStdString();
        // The system slider has taken the monitor's level before anyone else moves it.
        ASSERT_TRUE(waitUntil([&] {
            const auto v = desktop.deviceNamed("Kovantri Audio");
            return v && std::abs(desktop.volume(v->id).value_or(0) - 0.4) < 0.001;
        }));
    }

    void TearDown() override
    {
        router.reset();
        if (monitorModule)
            QCoro::waitFor(audio.unloadModule(*monitorModule));
    }

    quint32 virt() const { return router->virtualDevice(); }
    qint64 monitorVolume() const { return lg->values().value(Control::Volume).current; }
    bool desktopSees(const std::function<bool()>& done) { return waitUntil(done); }
};

TEST_F(RoutedServer, StartMakesKovantriAudioTheDefaultOutput)
{
    const auto device = audio.device(virt());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "Kovantri Audio");
    EXPECT_EQ(router->monitorDevice(), audio.deviceNamed("HDMI / DisplayPort")->id);
    EXPECT_TRUE(desktopSees([&] { return desktop.defaultOutputDevice() && desktop.defaultOutputDevice()->name == "Kovantri Audio"; }));
}

TEST_F(RoutedServer, AToneIntoItArrivesAtTheMonitorsDevice)
{
    const quint32 monitor = router->monitorDevice();
    const double rate = audio.device(monitor)->sampleRate;
    const std::vector<float> burst = test::noiseBurst(std::size_t(rate / 4));
    // Plays a noise burst into the device; every eighth of it must reach the monitor's device
    // intact, in order, and one right after the other (nothing skipped, nothing inserted). A
    // round that the machine was too busy for (the player or the recorder ran dry or over, the
    // forwarding's output ran dry, its ring skipped or it took up drift) is played again.
    test::retryWhileBusy([&](std::vector<std::string>& faults, std::uint64_t& busySigns) {
        Passthrough* forwarding = router->passthrough();
        const auto forwardingSigns = [&]() -> quint64 {
            return forwarding ? forwarding->outputUnit()->underruns() + forwarding->ring().skips() : 0;
        };
        const quint64 forwardingBefore = forwardingSigns();
        test::Recorder recorder(std::size_t(rate * 1.5));
        AudioStreamSetup in;
        in.device = monitor;
        in.sampleRate = rate;
        in.context = &recorder;
        in.input = &test::Recorder::input;
        auto capture = desktop.openCapture(in);
        ASSERT_TRUE(capture.stream) << capture.status;
        recorder.stream = capture.stream.get();

        test::Player player;
        player.signal.assign(std::size_t(rate / 4), 0.0f);
        player.signal.insert(player.signal.end(), burst.begin(), burst.end());
        AudioStreamSetup out;
        out.device = desktop.deviceNamed("Kovantri Audio")->id; // what any program plays to the default output
        out.sampleRate = rate;
        out.context = &player;
        out.render = &test::Player::render;
        auto playback = desktop.openPlayback(out);
        ASSERT_TRUE(playback.stream) << playback.status;
        EXPECT_EQ(capture.stream->start(), 0);
        EXPECT_EQ(playback.stream->start(), 0);
        // The forwarding takes up the drift between the two devices' clocks by reading between
        // frames, most of all when a busy machine moved its level: the sound is kept, not its
        // exact samples, so such a round proves nothing either way.
        quint64 driftTaken = 0;
        EXPECT_TRUE(waitUntil([&] {
            driftTaken += forwarding && forwarding->ring().steadyStep() != 1.0;
            return recorder.full();
        }, 10000));
        busySigns = playback.stream->underruns() + capture.stream->underruns() + (forwardingSigns() - forwardingBefore)
            + driftTaken;
        playback.stream.reset();
        capture.stream.reset();
        const std::size_t piece = burst.size() / 8;
        std::ptrdiff_t start = -1;
        for (std::size_t p = 0; p < 8; ++p) {
            const std::vector<float> part(burst.begin() + p * piece, burst.begin() + (p + 1) * piece);
            const auto match = test::bestMatch(recorder.samples, part);
            const std::string where = "piece " + std::to_string(p) + ": ";
            if (match.correlation <= 0.99)
                faults.push_back(where + "correlation " + std::to_string(match.correlation));
            if (p == 0)
                start = match.lag;
            else if (match.lag != start + std::ptrdiff_t(p * piece))
                faults.push_back(where + std::to_string(match.lag - start - std::ptrdiff_t(p * piece))
                                 + " frames out of place: frames skipped or inserted");
        }
    });
}

TEST_F(RoutedServer, TheDevicesVolumeReachesTheMonitorAndTheMonitorsComesBack)
{
    const quint32 desktopVirt = desktop.deviceNamed("Kovantri Audio")->id;
    desktop.setVolume(desktopVirt, 0.25);
    ASSERT_TRUE(waitUntil([&] { return monitorVolume() == 25; })) << monitorVolume();

    lg->set(Control::Volume, 60, true);
    EXPECT_TRUE(desktopSees([&] { return std::abs(desktop.volume(desktopVirt).value_or(0) - 0.6) < 0.001; }));
    EXPECT_EQ(monitorVolume(), 60);
}

TEST_F(RoutedServer, MuteThenUnmuteKeepsTheLevel)
{
    const quint32 desktopVirt = desktop.deviceNamed("Kovantri Audio")->id;
    desktop.setVolume(desktopVirt, 0.5);
    ASSERT_TRUE(waitUntil([&] { return monitorVolume() == 50; }));
    desktop.setMuted(desktopVirt, true);
    ASSERT_TRUE(waitUntil([&] { return monitorVolume() == 0; }));
    EXPECT_NEAR(desktop.volume(desktopVirt).value_or(0), 0.5, 0.001);
    desktop.setMuted(desktopVirt, false);
    ASSERT_TRUE(waitUntil([&] { return monitorVolume() == 50; })) << monitorVolume();
}

TEST_F(RoutedServer, StopRestoresTheOldDefaultAndLeavesNoModule)
{
    router->stop(true);
    audio.finishPending(2000);
    EXPECT_FALSE(router->active());
    EXPECT_TRUE(desktopSees([&] { return desktop.defaultOutputDevice() && desktop.defaultOutputDevice()->key == oldDefault; }));
    EXPECT_TRUE(desktopSees([&] {
        for (const auto& m : desktop.modules()) {
            if (m.arguments.contains(LinuxAudio::nullOutputKey("Kovantri Audio")))
                return false;
        }
        return !desktop.deviceNamed("Kovantri Audio");
    }));
}

TEST_F(RoutedServer, QuittingLeavesTheServerAsItWas)
{
    router.reset(); // as at quit: no event loop turns after this
    EXPECT_TRUE(desktopSees([&] { return desktop.defaultOutputDevice() && desktop.defaultOutputDevice()->key == oldDefault; }));
    EXPECT_TRUE(desktopSees([&] { return !desktop.deviceNamed("Kovantri Audio"); }));
}

} // namespace
} // namespace kov
