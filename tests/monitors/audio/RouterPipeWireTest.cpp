// Runs under scripts/with-pipewire.sh: a private PipeWire with its PulseAudio protocol and
// WirePlumber. The Kovantri Audio module is installed as the app installs it, two null sinks
// stand for the user's speakers and a monitor's HDMI audio, and the router forwards between
// the module's device and the monitor's sink.
#include "app/monitors/DisplayManager.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/AudioSignal.h"
#include "fixtures/BusyRetry.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PipeWireModule.h"
#include "fixtures/RestrictedPipeWireClient.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxAudio.h"
#include "platform/linux/LinuxAudioPlugIn.h"
#include "platform/sim/SimPlatform.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kov {
namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

using test::nodeState;
using test::outputOf;

// The default output as the server itself answers, asked afresh.
QString serverDefault() { return outputOf(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed(); }

// "yes"/"no" for each stream of this name, as the server lists it ("source-outputs" or
// "sink-inputs").
QStringList corked(const QString& kind, const QString& name)
{
    QStringList out;
    const QString listed = outputOf(QStringLiteral("pactl"), {QStringLiteral("list"), kind});
    for (const QString& block : listed.split(QStringLiteral("\n\n"))) {
        if (!block.contains(QStringLiteral("media.name = \"%1\"").arg(name)))
            continue;
        const qsizetype at = block.indexOf(QStringLiteral("Corked: "));
        out << (at < 0 ? QStringLiteral("?") : block.mid(at + 8, block.indexOf(QLatin1Char('\n'), at) - at - 8).trimmed());
    }
    return out;
}

// The server's id of the node of this name; -1 when there is none.
qint64 nodeId(const QString& nodeName)
{
    const auto doc = QJsonDocument::fromJson(outputOf(QStringLiteral("pw-dump"), {}).toUtf8());
    for (const auto& v : doc.array()) {
        const QJsonObject object = v.toObject();
        if (object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("node.name")].toString() == nodeName)
            return object[QStringLiteral("id")].toInteger(-1);
    }
    return -1;
}

// The breaks the module's forwarding counted in what it played, as its node publishes them.
quint64 serverForwardGaps()
{
    const auto doc = QJsonDocument::fromJson(outputOf(QStringLiteral("pw-dump"), {}).toUtf8());
    for (const auto& v : doc.array()) {
        const QJsonObject props = v.toObject()[QStringLiteral("info")][QStringLiteral("props")].toObject();
        if (props[QStringLiteral("node.name")].toString() == QStringLiteral("kovantri_audio.forward"))
            return props[QStringLiteral("kovantri.forward.gaps")].toVariant().toULongLong();
    }
    return 0;
}

// The module forwards (its forward stream plays into the monitor's sink), no stream of this
// process does, and that forwarding is paused (or runs).
bool forwardingPaused(bool paused)
{
    const QString links = outputOf(QStringLiteral("pw-link"), {QStringLiteral("--links")});
    return links.contains(QStringLiteral("kovantri_audio.forward:output_FL\n  |-> lg_hdmi:playback_FL"))
        && corked(QStringLiteral("source-outputs"), QStringLiteral("Kovantri capture")).isEmpty()
        && corked(QStringLiteral("sink-inputs"), QStringLiteral("Kovantri playback")).isEmpty()
        && (nodeState(QStringLiteral("kovantri_audio.forward")) == QStringLiteral("running")) != paused;
}

struct TestController final : MonitorController {
    TestController(const Monitor& m, SettingsStore& s) : MonitorController(m, s) {}
    void setLevels(ControlValues v) { setValues(std::move(v)); }
};

// The speakers and the monitor's HDMI audio, as the server's own configuration makes them, so
// they come back with every restart. The speakers rank higher, so they are the default until
// someone chooses another.
void writeSinks()
{
    const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/pipewire/pipewire.conf.d");
    QDir().mkpath(dir);
    QFile conf(dir + QStringLiteral("/test-sinks.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(R"(context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = speakers node.description = Speakers
             media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] priority.session = 2000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = lg_hdmi node.description = "HDMI / DisplayPort"
             media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] priority.session = 1000
             device.product.name = "LG ULTRAFINE" device.profile.name = hdmi-stereo } }
]
)");
}

struct RouterWithModule : ::testing::Test {
    // Runs a round of a check until it finds no fault; a round damaged where the machine was
    // too busy for sound (busySigns, counted by playAndRecord) is run again (see BusyRetry.h).
    void retryWhileBusy(const std::function<void(std::vector<std::string>&)>& round)
    {
        test::retryWhileBusy([&](std::vector<std::string>& faults, std::uint64_t& signs) {
            busySigns = 0;
            round(faults);
            signs = busySigns;
        });
    }

    SystemClock clock;
    MemoryDefaults defaults;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimPermissions permissions;
    Platform platform;
    SettingsStore store{defaults};
    QTemporaryDir state;
    LinuxAudioPlugIn plugIn{test::pipeWireModulePaths()};
    std::unique_ptr<LinuxAudio> audio;
    // The desktop's own sound settings, another client of the server.
    std::unique_ptr<LinuxAudio> desktop;
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<AudioRouter> router;

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("KOVANTRI_TEST_RESTART_AUDIO_SERVER").isEmpty())
            << "run under scripts/with-pipewire.sh";
        writeSinks();
        ASSERT_EQ(QCoro::waitFor(plugIn.install()), AudioPlugIn::Result::Done);
        // The speakers are the default, as the user left them (asked for again should an earlier
        // test's server have stored another).
        ASSERT_TRUE(waitUntil([&] {
            if (serverDefault() == "speakers")
                return true;
            outputOf(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
            return false;
        }));
        // Clients that come once the session manager has settled what it restored.
        QTest::qWait(500);
        audio = std::make_unique<LinuxAudio>(clock);
        desktop = std::make_unique<LinuxAudio>(clock, QStringLiteral("desktop"));
        ASSERT_TRUE(waitUntil([&] {
            return desktop->deviceNamed("Kovantri Audio") && desktop->deviceNamed("Speakers")
                && audio->deviceNamed("Kovantri Audio") && audio->deviceNamed("HDMI / DisplayPort");
        })) << "the server did not publish the devices";
        // The session manager may still restore an earlier test's default, and PipeWire's pulse
        // server does not always tell a new client of it: the speakers are asked for until this
        // client sees them.
        ASSERT_TRUE(waitUntil([&] {
            if (audio->defaultOutputDevice() && audio->defaultOutputDevice()->key == "speakers")
                return true;
            outputOf(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
            QTest::qWait(200);
            return false;
        }));

        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.audio = audio.get();
        manager = std::make_unique<DisplayManager>(platform, StartupServices::empty(), QStringList{"kovantri"});
        Monitor m;
        m.name = "LG ULTRAFINE";
        m.key = "lg";
        auto lg = std::make_shared<TestController>(m, store);
        lg->setLevels({{Control::Volume, ControlValue{40, 100}}});
        manager->setControllers({lg});

        defaults.setBool("beta.systemVolume", true);
        router = std::make_unique<AudioRouter>(*audio, *manager, defaults, clock, &plugIn,
                                               state.filePath("default-output"));
        router->installSystemListeners();
        router->start();
        ASSERT_TRUE(waitUntil([&] { return !router->busy() && router->active(); })) << router->status().toStdString();
        ASSERT_TRUE(waitUntil([&] { return serverDefault() == "kovantri_audio"; })) << serverDefault().toStdString();
    }

    void TearDown() override
    {
        router.reset();
        // The next test starts from the speakers: the session manager stores them first.
        QTest::qWait(AudioRouter::storeDefaultMs);
        manager.reset();
        desktop.reset();
        audio.reset();
        if (plugIn.installed())
            QCoro::waitFor(plugIn.remove());
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/pipewire/pipewire.conf.d/test-sinks.conf"));
    }

    // Signs that the machine, not the routing, was too busy while a burst passed: the test's
    // own player or the forwarding's output ran dry, or the forwarding skipped what it was
    // late for (the app's own, or the module's in the server). Counted by playAndRecord.
    quint64 busySigns = 0;

    // Plays a noise burst into Kovantri Audio as any program would and records what the
    // monitor's sink plays meanwhile (left channel); `meanwhile` runs once both play.
    std::vector<float> playAndRecord(const std::vector<float>& burst, const std::function<void()>& meanwhile = {})
    {
        const auto forwardingSigns = [&]() -> quint64 {
            Passthrough* p = router->passthrough();
            if (p && p->forwardedByServer())
                return serverForwardGaps();
            return p ? p->outputUnit()->underruns() + p->ring().skips() : 0;
        };
        const quint64 forwardingBefore = forwardingSigns();
        const double rate = 48000;
        test::Recorder recorder(std::max(std::size_t(rate * 1.2), std::size_t(rate) + burst.size()));
        AudioStreamSetup in;
        in.device = desktop->deviceNamed("HDMI / DisplayPort")->id;
        in.sampleRate = rate;
        in.context = &recorder;
        in.input = &test::Recorder::input;
        auto capture = desktop->openCapture(in);
        EXPECT_TRUE(capture.stream) << capture.status;
        if (!capture.stream)
            return {};
        recorder.stream = capture.stream.get();
        test::Player player;
        player.signal.assign(std::size_t(rate / 5), 0.0f);
        player.signal.insert(player.signal.end(), burst.begin(), burst.end());
        AudioStreamSetup out;
        out.device = desktop->deviceNamed("Kovantri Audio")->id;
        out.sampleRate = rate;
        out.context = &player;
        out.render = &test::Player::render;
        auto playback = desktop->openPlayback(out);
        EXPECT_TRUE(playback.stream) << playback.status;
        if (!playback.stream)
            return {};
        EXPECT_EQ(capture.stream->start(), 0);
        EXPECT_EQ(playback.stream->start(), 0);
        if (meanwhile)
            meanwhile();
        EXPECT_TRUE(waitUntil([&] { return recorder.full(); }));
        busySigns = playback.stream->underruns() + capture.stream->underruns() + (forwardingSigns() - forwardingBefore);
        playback.stream.reset();
        capture.stream.reset();
        return recorder.samples;
    }
};

TEST_F(RouterWithModule, MuteSilencesWhatReachesTheMonitor)
{
    const quint32 virt = desktop->deviceNamed("Kovantri Audio")->id;
    const std::vector<float> burst = test::noiseBurst(9600, 31, 0.4f);

    // How loud the recording is, and how many of its frames carry sound. The forwarding may
    // be taking up clock drift while the burst passes (reading between frames), which keeps
    // the sound but not its exact samples: loudness, not likeness, tells mute from sound.
    const auto loudness = [](const std::vector<float>& recording) {
        float loudest = 0;
        std::size_t sounding = 0;
        for (float s : recording) {
            loudest = std::max(loudest, std::abs(s));
            sounding += std::abs(s) > 0.0001f;
        }
        return std::pair{loudest, sounding};
    };

    // The module forwards, in the server's own audio thread.
    ASSERT_TRUE(router->passthrough() && router->passthrough()->forwardedByServer());
    ASSERT_TRUE(waitUntil([] { return forwardingPaused(false) || forwardingPaused(true); }));

    desktop->setMuted(virt, true);
    ASSERT_TRUE(waitUntil([&] { return router->passthrough() && router->passthrough()->muted(); }));
    const std::vector<float> muted = playAndRecord(burst);
    ASSERT_FALSE(muted.empty());
    EXPECT_EQ(loudness(muted).first, 0.0f) << "muted, nothing reaches the monitor";

    desktop->setMuted(virt, false);
    ASSERT_TRUE(waitUntil([&] { return !router->passthrough()->muted(); }));
    retryWhileBusy([&](std::vector<std::string>& faults) {
        const auto [loudest, sounding] = loudness(playAndRecord(burst));
        if (loudest <= 0.3f)
            faults.push_back("unmuted, the sound arrives: loudest " + std::to_string(loudest));
        if (sounding < burst.size() * 9 / 10)
            faults.push_back("the whole burst, not a click of it: " + std::to_string(sounding) + " frames sound");
    });
}

TEST_F(RouterWithModule, TheForwardingRestsWhileNothingPlaysAndWakesForEverySound)
{
    // Nothing plays: after a moment the module's forwarding is paused.
    ASSERT_TRUE(waitUntil([&] { return router->passthrough() && router->passthrough()->resting(); }));
    EXPECT_TRUE(waitUntil([] { return forwardingPaused(true); }, 3000));

    // Short enough to be over before the forwarding, settled after it woke, may take up drift.
    const std::vector<float> burst = test::noiseBurst(9600, 77, 0.4f);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A program plays: the forwarding wakes, and every piece of the burst reaches the
        // monitor intact, in order, one right after the other.
        retryWhileBusy([&](std::vector<std::string>& faults) {
            const std::vector<float> heard = playAndRecord(burst);
            if (heard.empty()) {
                faults.push_back("nothing recorded");
                return;
            }
            const std::size_t piece = burst.size() / 8;
            std::ptrdiff_t start = -1;
            for (std::size_t p = 0; p < 8; ++p) {
                const std::vector<float> part(burst.begin() + p * piece, burst.begin() + (p + 1) * piece);
                const auto match = test::bestMatch(heard, part);
                const std::string where = "piece " + std::to_string(p) + ": ";
                if (match.correlation <= 0.99)
                    faults.push_back(where + "correlation " + std::to_string(match.correlation));
                if (p == 0)
                    start = match.lag;
                else if (match.lag != start + std::ptrdiff_t(p * piece))
                    faults.push_back(where + "moved: frames skipped or inserted");
            }
        });
        // It stopped: the streams rest again.
        EXPECT_TRUE(waitUntil([&] { return router->passthrough() && router->passthrough()->resting(); }));
        EXPECT_TRUE(waitUntil([] { return forwardingPaused(true); }, 3000));
    }
    EXPECT_TRUE(router->active());
}

// A sandboxed program (here one that may not see the monitor's sink, as a Flatpak's portal
// leaves it) connects and changes its own properties while the module forwards: the module
// judges what exists from its own view, so the forwarding plays on, the same stream, with
// no gap at the monitor's sink.
TEST_F(RouterWithModule, ASandboxedProgramThatCannotSeeTheMonitorLeavesTheForwardingPlaying)
{
    ASSERT_TRUE(router->passthrough() && router->passthrough()->forwardedByServer());
    const std::vector<float> burst = test::noiseBurst(72000, 5150, 0.4f);
    retryWhileBusy([&](std::vector<std::string>& faults) {
        qint64 forward = -1;
        bool hidden = false;
        const std::vector<float> heard = playAndRecord(burst, [&] {
            // Once the forwarding woke for the sound.
            if (!waitUntil([] { return nodeState(QStringLiteral("kovantri_audio.forward")) == "running"; }, 3000))
                return;
            forward = nodeId(QStringLiteral("kovantri_audio.forward"));
            test::RestrictedPipeWireClient sandboxed("sandboxed player");
            hidden = sandboxed.hide("lg_hdmi");
            for (const char* role : {"Music", "Movie", "Game"}) {
                sandboxed.setProperty(PW_KEY_MEDIA_ROLE, role);
                QTest::qWait(150);
            }
        }); // and it goes
        if (forward < 0 || !hidden) {
            faults.push_back(forward < 0 ? "the forwarding did not run" : "the client could not hide the sink");
            return;
        }
        EXPECT_EQ(nodeId(QStringLiteral("kovantri_audio.forward")), forward) << "the forward stream was made anew";
        // From the burst's first sound to its last, the monitor's sink is never silent for
        // more than a few milliseconds (a stream made anew is silent for most of a second).
        constexpr float quiet = 0.0001f;
        const auto loud = [&](float v) { return std::abs(v) > quiet; };
        const auto first = std::find_if(heard.begin(), heard.end(), loud);
        const auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
        if (first == heard.end()) {
            faults.push_back("nothing reached the monitor's sink");
            return;
        }
        std::size_t longest = 0, run = 0;
        for (auto it = first; it != last; ++it) {
            run = loud(*it) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        if (longest > 480)
            faults.push_back("a gap of " + std::to_string(longest * 1000 / 48000) + " ms at the monitor's sink");
        if (std::size_t(last - first) + 2400 < burst.size())
            faults.push_back("only " + std::to_string(last - first) + " frames of the burst reached it");
    });
}

TEST_F(RouterWithModule, RemovingTheDriverWhileRoutingGivesTheServerTheUsersDefaultBack)
{
    bool changed = false;
    QObject::connect(router.get(), &AudioRouter::changed, [&] { changed = true; });
    router->uninstallDriver();
    ASSERT_TRUE(waitUntil([&] { return changed && !router->busy(); }, 20000));
    EXPECT_FALSE(plugIn.installed());
    // The server restarted without the device. The default the session manager stored, and
    // restores at every start, is the user's again, not the removed device.
    ASSERT_TRUE(waitUntil([&] {
        return desktop->connected() && desktop->deviceNamed("Speakers") && !desktop->deviceNamed("Kovantri Audio");
    }, 20000));
    QString configured;
    EXPECT_TRUE(waitUntil([&] {
        configured = outputOf(QStringLiteral("pw-metadata"), {"-n", "default", "0", "default.configured.audio.sink"});
        return configured.contains(QStringLiteral("value:"));
    })) << configured.toStdString();
    EXPECT_TRUE(configured.contains(QStringLiteral("\"speakers\""))) << configured.toStdString();
    EXPECT_TRUE(waitUntil([&] { return serverDefault() == "speakers"; })) << serverDefault().toStdString();
    EXPECT_FALSE(QFile::exists(state.filePath("default-output"))) << "nothing left to give back";
}

} // namespace
} // namespace kov
