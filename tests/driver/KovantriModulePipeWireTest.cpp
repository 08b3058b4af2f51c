// Runs under scripts/with-pipewire.sh: a private PipeWire with its PulseAudio protocol and
// WirePlumber. The module is installed the way the app installs it (copied into the data
// folder, a drop-in that loads it, the server restarted), then heard through libpulse.
#include "fixtures/AudioSignal.h"
#include "fixtures/BusyRetry.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PipeWireModule.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxAudio.h"
#include "platform/linux/LinuxAudioPlugIn.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kov {
namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 8000) { return QTest::qWaitFor(done, ms); }

using test::nodeState;
using test::outputOf;

// The properties of the PipeWire node of this name, as pw-dump reports them.
QJsonObject nodeProps(const QString& nodeName)
{
    const auto doc = QJsonDocument::fromJson(outputOf(QStringLiteral("pw-dump"), {}).toUtf8());
    for (const auto& v : doc.array()) {
        const QJsonObject props = v.toObject()[QStringLiteral("info")].toObject()[QStringLiteral("props")].toObject();
        if (props[QStringLiteral("node.name")].toString() == nodeName)
            return props;
    }
    return {};
}

struct PrivatePipeWire : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("KOVANTRI_TEST_RESTART_AUDIO_SERVER").isEmpty())
            << "run under scripts/with-pipewire.sh";
        ASSERT_TRUE(QFile::exists(test::pipeWireModulePaths().module));
    }
};

// Plays `signal` into the device while its loopback source is recorded (left channel) through
// libpulse, as any program records it; `busySigns` gets how often the player or the recorder
// ran dry or over meanwhile (signs of a machine too busy for sound, not of the module).
std::vector<float> playAndRecordLoopback(LinuxAudio& audio, quint32 device, const std::vector<float>& signal,
                                         std::uint64_t& busySigns)
{
    test::Recorder recorder(std::size_t(48000 * 0.8) + signal.size());
    AudioStreamSetup in;
    in.device = device; // its loopback, where the device gives back what is played into it
    in.sampleRate = 48000;
    in.context = &recorder;
    in.input = &test::Recorder::input;
    auto capture = audio.openCapture(in);
    EXPECT_TRUE(capture.stream) << capture.status;
    if (!capture.stream)
        return {};
    recorder.stream = capture.stream.get();
    test::Player player{signal};
    AudioStreamSetup out;
    out.device = device;
    out.sampleRate = 48000;
    out.context = &player;
    out.render = &test::Player::render;
    auto playback = audio.openPlayback(out);
    EXPECT_TRUE(playback.stream) << playback.status;
    if (!playback.stream)
        return {};
    EXPECT_EQ(capture.stream->start(), 0);
    EXPECT_EQ(playback.stream->start(), 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.full(); }, 5000));
    busySigns = playback.stream->underruns() + capture.stream->underruns();
    return recorder.samples;
}

TEST_F(PrivatePipeWire, TheInstalledModulePublishesALoopbackDeviceWhoseControlsAreThePlugIns)
{
    LinuxAudioPlugIn plugIn(test::pipeWireModulePaths());
    ASSERT_TRUE(plugIn.available());
    ASSERT_FALSE(plugIn.installed());
    ASSERT_EQ(QCoro::waitFor(plugIn.install()), AudioPlugIn::Result::Done);
    EXPECT_TRUE(plugIn.installed());
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/kovantri/libpipewire-module-kovantri.so"));

    SystemClock clock;
    LinuxAudio audio{clock};
    ASSERT_TRUE(waitUntil([&] { return audio.deviceNamed(QStringLiteral("Kovantri Audio")).has_value(); }))
        << "the server did not publish the device";
    const AudioDevice device = *audio.deviceNamed(QStringLiteral("Kovantri Audio"));
    EXPECT_FALSE(audio.deviceNamed(QStringLiteral("Kovantri Audio Mirror"))) << "the mirror is hidden";

    // What PipeWire itself says: the sink, its loopback source, and the hidden mirror.
    const QJsonObject sink = nodeProps(QStringLiteral("kovantri_audio"));
    EXPECT_EQ(sink[QStringLiteral("media.class")].toString(), "Audio/Sink");
    EXPECT_EQ(sink[QStringLiteral("node.description")].toString(), "Kovantri Audio");
    EXPECT_EQ(nodeProps(QStringLiteral("kovantri_audio.loopback"))[QStringLiteral("media.class")].toString(),
              "Audio/Source");
    EXPECT_EQ(nodeProps(QStringLiteral("kovantri_audio_mirror"))[QStringLiteral("media.class")].toString(),
              "Audio/Sink/Internal");
    const QString sinks = outputOf(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    EXPECT_TRUE(sinks.contains(QStringLiteral("Description: Kovantri Audio\n"))) << sinks.toStdString();
    EXPECT_FALSE(sinks.contains(QStringLiteral("Kovantri Audio Mirror")));

    // Volume and mute set through libpulse reach the plug-in's controls.
    audio.setVolume(device.id, 0.5);
    EXPECT_TRUE(waitUntil([&] {
        return std::abs(nodeProps(QStringLiteral("kovantri_audio"))[QStringLiteral("kovantri.volume")].toDouble() - 0.5)
            < 0.01;
    })) << "volume";

    // A noise burst played in comes back on the source, whole and unscaled by the volume. A
    // round that the machine was too busy for is played again; a damaged burst without such
    // signs fails at once.
    const std::vector<float> burst = test::noiseBurst(9600, 777, 0.4f);
    test::retryWhileBusy([&](std::vector<std::string>& faults, std::uint64_t& busySigns) {
        const std::vector<float> heard = playAndRecordLoopback(audio, device.id, burst, busySigns);
        const test::Match match = test::bestMatch(heard, burst);
        if (match.correlation <= 0.9) {
            faults.push_back("heard " + std::to_string(heard.size()) + " frames: correlation "
                             + std::to_string(match.correlation));
            return;
        }
        double peak = 0;
        for (size_t i = 0; i < burst.size(); ++i)
            peak = std::max(peak, double(std::abs(heard[size_t(match.lag) + i])));
        EXPECT_NEAR(peak, 0.4, 0.02) << "the node's volume must not scale the samples";
    });

    audio.setMuted(device.id, true);
    EXPECT_TRUE(waitUntil([&] {
        return nodeProps(QStringLiteral("kovantri_audio"))[QStringLiteral("kovantri.mute")].toBool();
    })) << "mute";
    std::uint64_t ignored = 0;
    const std::vector<float> muted = playAndRecordLoopback(audio, device.id, burst, ignored);
    double energy = 0;
    for (float s : muted)
        energy += double(s) * s;
    EXPECT_EQ(energy, 0.0) << "muted, the source is silent";
    audio.setMuted(device.id, false);

    // Removing takes both files away and the device with the restart.
    ASSERT_EQ(QCoro::waitFor(plugIn.remove()), AudioPlugIn::Result::Done);
    EXPECT_FALSE(plugIn.installed());
    EXPECT_FALSE(QFile::exists(plugIn.dropIn()));
    EXPECT_TRUE(waitUntil([&] { return audio.connected() && !audio.deviceNamed(QStringLiteral("Kovantri Audio")); }));
}

// The forwarding only reads the device: made and destroyed again while a program plays into
// the device and another records its source, it takes nothing of theirs with it, and the sound
// keeps passing from the sink to the source, however often that happens.
TEST_F(PrivatePipeWire, DestroyingTheForwardingLeavesTheDevicesOwnInputRunning)
{
    LinuxAudioPlugIn plugIn(test::pipeWireModulePaths());
    ASSERT_EQ(QCoro::waitFor(plugIn.install()), AudioPlugIn::Result::Done);
    SystemClock clock;
    LinuxAudio audio{clock};
    ASSERT_TRUE(waitUntil([&] { return audio.connected(); })) << "no audio server";
    const std::optional<quint32> targetModule = QCoro::waitFor(audio.loadModule(
        QStringLiteral("module-null-sink"),
        QStringLiteral("sink_name=forward_target sink_properties=device.description=ForwardTarget")));
    ASSERT_TRUE(targetModule);
    ASSERT_TRUE(waitUntil([&] {
        return audio.deviceNamed(QStringLiteral("Kovantri Audio")) && audio.deviceNamed(QStringLiteral("ForwardTarget"));
    })) << "the server did not publish the devices";
    const quint32 device = audio.deviceNamed(QStringLiteral("Kovantri Audio"))->id;

    QProcess pacat;
    pacat.start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--raw"),
                                          QStringLiteral("--device=kovantri_audio.loopback"),
                                          QStringLiteral("--format=float32le"), QStringLiteral("--channels=2"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(pacat.waitForStarted());
    // Noise for far longer than the test runs.
    test::Player player{test::noiseBurst(48000 * 30, 4242, 0.4f)};
    AudioStreamSetup setup;
    setup.device = device;
    setup.sampleRate = 48000;
    setup.context = &player;
    setup.render = &test::Player::render;
    AudioStreamResult playback = audio.openPlayback(setup);
    ASSERT_TRUE(playback.stream) << playback.status;
    ASSERT_EQ(playback.stream->start(), 0);
    const quint32 target = audio.deviceNamed(QStringLiteral("ForwardTarget"))->id;
    ASSERT_TRUE(waitUntil([] {
        return nodeState(QStringLiteral("kovantri_audio")) == "running"
            && nodeState(QStringLiteral("kovantri_audio.loopback")) == "running";
    })) << "sink and source do not both stream";

    // How loud the source was in what pacat recorded since the last look, and how long.
    const auto loudestSince = [&] {
        const QByteArray raw = pacat.readAllStandardOutput();
        float loudest = 0;
        for (qsizetype at = 0; at + 4 <= raw.size(); at += 4) {
            float sample = 0;
            std::memcpy(&sample, raw.constData() + at, 4);
            loudest = std::max(loudest, std::abs(sample));
        }
        return std::pair{loudest, raw.size() / 8};
    };
    QTest::qWait(500);
    ASSERT_GT(loudestSince().first, 0.2f) << "the source does not carry what is played";

    // A forwarding is made and goes again, as often as the routing asks for one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<AudioStream> forwarding = audio.openServerForwarding(device, target);
        ASSERT_TRUE(forwarding) << "the device does not forward itself";
        ASSERT_EQ(forwarding->start(), 0);
        ASSERT_TRUE(waitUntil([] { return nodeState(QStringLiteral("kovantri_audio.forward")) == "running"; }));
        forwarding.reset();
        ASSERT_TRUE(waitUntil([] { return nodeState(QStringLiteral("kovantri_audio.forward")).isEmpty(); }));
        QTest::qWait(300);
        loudestSince();
        QTest::qWait(700);
        const auto [loudest, frames] = loudestSince();
        EXPECT_GT(frames, 4800) << "the source stopped";
        EXPECT_GT(loudest, 0.2f) << "the device's input stopped with the forwarding";
    }

    playback.stream.reset();
    pacat.terminate();
    pacat.waitForFinished();
    QCoro::waitFor(audio.unloadModule(*targetModule));
    ASSERT_EQ(QCoro::waitFor(plugIn.remove()), AudioPlugIn::Result::Done);
}

// The server tears its shared core down before its modules: the module's streams go with the
// core, and the module must not destroy them a second time. A daemon that crashes at stop
// leaves every logout, restart and removal with a core dump and a dead sound service.
TEST_F(PrivatePipeWire, TheServerStopsCleanlyWithTheModuleLoadedIdleOrRunning)
{
    const QString stop = qEnvironmentVariable("KOVANTRI_TEST_STOP_AUDIO_SERVER");
    const QString start = qEnvironmentVariable("KOVANTRI_TEST_START_AUDIO_SERVER");
    ASSERT_FALSE(stop.isEmpty() || start.isEmpty()) << "run under scripts/with-pipewire.sh";
    LinuxAudioPlugIn plugIn(test::pipeWireModulePaths());
    ASSERT_EQ(QCoro::waitFor(plugIn.install()), AudioPlugIn::Result::Done);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([] { return !nodeState(QStringLiteral("kovantri_audio")).isEmpty(); }))
            << "the module's device is not there";
        // In the middle round the device's streams run when the server stops.
        QProcess pacat;
        if (round == 1) {
            pacat.start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--raw"),
                                                  QStringLiteral("--device=kovantri_audio.loopback")});
            ASSERT_TRUE(pacat.waitForStarted());
            EXPECT_TRUE(waitUntil([] { return nodeState(QStringLiteral("kovantri_audio.loopback")) == "running"; }));
        }
        EXPECT_EQ(outputOf(stop, {}).trimmed().toStdString(), "0") << "the daemon's exit status (134: it aborted)";
        if (pacat.state() != QProcess::NotRunning) {
            pacat.kill();
            pacat.waitForFinished();
        }
        QProcess::execute(start, {});
    }
    ASSERT_EQ(QCoro::waitFor(plugIn.remove()), AudioPlugIn::Result::Done);
}

TEST(AudioPlugInDropIn, NamesTheModuleBelowTheServersFolderAndNeverBlocksItsStart)
{
    const QString text = LinuxAudioPlugIn::dropInText(QStringLiteral("/usr/lib/x86_64-linux-gnu/pipewire-0.3"),
                                                      QStringLiteral("/home/a \"b\"/.local/share/kovantri/libpipewire-module-kovantri.so"));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "name = \"../../../../home/a \\\"b\\\"/.local/share/kovantri/libpipewire-module-kovantri\"")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("flags = [ nofail ]")));
}

} // namespace
} // namespace kov
