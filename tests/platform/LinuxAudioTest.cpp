// Runs under scripts/with-audio.sh: a private PulseAudio with the null sinks "speakers" and
// "monitor_speakers".
#include "fixtures/AudioSignal.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxAudio.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kov {
namespace {

// Runs an event loop until the task ends, with no time limit of its own.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// Keeps the event loop running while it waits, which is how news from the server gets in. False
// means the time ran out.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

// Gives each test two fresh clients of the same server: a change made through one must show up in
// the other. The clock is declared first so that it outlives both clients, which are constructed
// with it.
struct Server : ::testing::Test {
    SystemClock clock;
    LinuxAudio audio{clock};
    // Another client, as the desktop's own volume control is.
    LinuxAudio desktop{clock, QStringLiteral("desktop")};
    // Modules for TearDown to unload. A test that unloads one itself must also take it off this
    // list.
    std::vector<quint32> loaded;

    void SetUp() override
    {
        // Connecting takes turns of the event loop. If it fails, the test body is skipped.
        ASSERT_TRUE(waitUntil([&] { return audio.connected() && desktop.connected(); })) << "no audio server";
    }
    void TearDown() override
    {
        // A module stays in the server after its client has gone, so one left here would show up
        // in later tests.
        for (quint32 m : loaded)
            await(audio.unloadModule(m));
    }
    // Returns 0 if the server refused the module. The check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    quint32 load(const QString& name, const QString& args)
    {
        const auto m = await(audio.loadModule(name, args));
        EXPECT_TRUE(m);
        if (m)
            loaded.push_back(*m);
        return m.value_or(0);
    }
};

TEST_F(Server, ListsTheOutputsAndTellsADisplaysAudioByItsProperties)
{
    ASSERT_TRUE(audio.deviceNamed("Speakers"));
    ASSERT_TRUE(audio.deviceNamed("Monitor"));
    EXPECT_TRUE(audio.defaultOutput());
    EXPECT_EQ(audio.deviceNamed("Speakers")->key, "speakers");

    // The single quotes hold the whole property list together for the server, and the double
    // quotes inside keep values with spaces in one piece. The connector is given under a made-up
    // property, and its value must still turn up among the labels.
    load("module-null-sink", "sink_name=lg_hdmi sink_properties='device.description=\"HDMI Output\" "
                             "device.product.name=\"LG ULTRAFINE\" device.profile.name=hdmi-stereo "
                             "kovantri.test.connector=HDMI-1'");
    const auto hdmi = audio.deviceNamed("HDMI Output");
    ASSERT_TRUE(hdmi) << "the new device is listed by the time the load is answered";
    EXPECT_EQ(hdmi->transport, AudioTransport::Hdmi);
    EXPECT_EQ(hdmi->monitorName, "LG ULTRAFINE");
    EXPECT_TRUE(hdmi->labels.contains("HDMI-1"));
    EXPECT_GT(hdmi->sampleRate, 0);
    EXPECT_TRUE(audio.deviceNamed("Speakers")->monitorName.isEmpty()) << "only a display's audio names a monitor";
}

TEST_F(Server, ANullOutputIsMadeOnceAndGoesWithItsModule)
{
    const auto first = await(audio.loadNullOutput("Kovantri Audio", 44100));
    ASSERT_TRUE(first);
    // Noted by hand, as this module was not made through load(); TearDown then removes it if an
    // assertion ends the test early.
    loaded.push_back(*first);
    const auto device = audio.deviceNamed("Kovantri Audio");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->sampleRate, 44100);
    EXPECT_FALSE(audio.captureSourceOf(device->id).isEmpty());
    // Another run of the program takes over the one that is there.
    ASSERT_TRUE(waitUntil([&] {
        // The other client must have heard of the module before it is asked for the same output,
        // or the call below would race with that news.
        const auto mods = desktop.modules();
        return std::any_of(mods.begin(), mods.end(), [&](const AudioModule& m) { return m.index == *first; });
    }));
    // The existing output runs at 44100, yet asking for 48000 returns the same module index
    // instead of making a second one.
    EXPECT_EQ(await(desktop.loadNullOutput("Kovantri Audio", 48000)), first);

    EXPECT_TRUE(await(audio.unloadModule(*first)));
    // Already unloaded, so TearDown must not try it again.
    loaded.clear();
    EXPECT_FALSE(audio.deviceNamed("Kovantri Audio"));
    // The client that unloaded the module sees the device gone at once; the other one learns of it
    // from the server, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !desktop.deviceNamed("Kovantri Audio"); }));
    for (const auto& m : audio.modules())
        EXPECT_FALSE(m.arguments.contains("kovantri_audio"));
}

TEST_F(Server, ANameThatCouldAddArgumentsIsRefused)
{
    // A quote in a name could end the quoted value in the module's arguments and start a new one,
    // as the first name tries with a second sink_name. An empty name is refused as well.
    for (const QString& name : {QStringLiteral("x' sink_name=evil"), QStringLiteral("a\"b"), QStringLiteral("")})
        EXPECT_FALSE(await(audio.loadNullOutput(name, 48000))) << name.toStdString();
}

TEST_F(Server, VolumeAndMuteChangesArriveAsNotices)
{
    const quint32 speakers = audio.deviceNamed("Speakers")->id;
    QList<quint32> changed;
    QObject::connect(&audio, &Audio::volumeChanged, [&](quint32 id) { changed << id; });

    desktop.setVolume(speakers, 0.25);
    // PulseAudio stores volumes as integers, so the value is compared with a small tolerance.
    ASSERT_TRUE(waitUntil([&] { return audio.volume(speakers) && std::abs(*audio.volume(speakers) - 0.25) < 1e-4; }));
    EXPECT_TRUE(changed.contains(speakers));

    // Drops the notices received so far, so that the next check does not pass on those.
    changed.clear();
    desktop.setMuted(speakers, true);
    ASSERT_TRUE(waitUntil([&] { return audio.muted(speakers).value_or(false); }));
    EXPECT_TRUE(changed.contains(speakers));
    // The sinks are shared by the whole run, so they are put back to unmuted and full volume. An
    // unknown mute state counts as still muted in the wait.
    desktop.setMuted(speakers, false);
    desktop.setVolume(speakers, 1.0);
    ASSERT_TRUE(waitUntil([&] { return !audio.muted(speakers).value_or(true) && *audio.volume(speakers) > 0.99; }));
}

TEST_F(Server, TheDefaultOutputReadsAsAskedAndReachesTheServer)
{
    const quint32 before = *audio.defaultOutput();
    // Picks whichever of the two sinks is not the default now, so that setting it is a real
    // change.
    const quint32 other = audio.deviceNamed("Speakers")->id == before ? audio.deviceNamed("Monitor")->id
                                                                          : audio.deviceNamed("Speakers")->id;
    audio.setDefaultOutput(other);
    EXPECT_EQ(audio.defaultOutput(), other) << "at once";
    // Reading back from the same client proves little, since it answers before the server does;
    // the other client's view shows that the change arrived.
    ASSERT_TRUE(waitUntil([&] { return desktop.defaultOutput() == other; }));
    // Restores the default for the tests that follow.
    audio.setDefaultOutput(before);
    audio.finishPending(2000);
    ASSERT_TRUE(waitUntil([&] { return desktop.defaultOutput() == before; }));
    // A late echo of the first change must not have replaced the restored value.
    EXPECT_EQ(audio.defaultOutput(), before);
}

TEST_F(Server, APlayedSignalComesBackOnTheCaptureOfItsDevice)
{
    const quint32 speakers = audio.deviceNamed("Speakers")->id;
    // Both streams use the device's own rate, so no resampling alters the noise that is compared
    // at the end.
    const double rate = audio.deviceNamed("Speakers")->sampleRate;
    test::Recorder recorder(48000);
    AudioStreamSetup in;
    in.sampleRate = rate;
    in.device = speakers;
    in.context = &recorder;
    in.input = &test::Recorder::input;
    auto capture = audio.openCapture(in);
    ASSERT_TRUE(capture.stream) << capture.status;
    // Set between opening and starting, so that it is in place before input comes in.
    recorder.stream = capture.stream.get();

    test::Player player;
    // Silence and burst make 4800 + 9600 = 14400 samples, while the recorder takes 48000, which
    // leaves 33600 for the delay between the two streams.
    const std::vector<float> burst = test::noiseBurst(9600);
    player.signal.assign(4800, 0.0f); // the capture is surely running when the burst comes
    player.signal.insert(player.signal.end(), burst.begin(), burst.end());
    AudioStreamSetup out;
    out.sampleRate = rate;
    out.device = speakers;
    out.context = &player;
    out.render = &test::Player::render;
    auto playback = audio.openPlayback(out);
    ASSERT_TRUE(playback.stream) << playback.status;

    // The capture starts first, or the beginning of the burst could be missed.
    ASSERT_EQ(capture.stream->start(), 0);
    ASSERT_EQ(playback.stream->start(), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder.full(); }, 10000));
    // The streams go before the recording is examined, and while the player and recorder they
    // point to still exist.
    playback.stream.reset();
    capture.stream.reset();
    const auto match = test::bestMatch(recorder.samples, burst);
    EXPECT_GT(match.correlation, 0.99);
}

// Another client's stream into a device: playing while it runs, not while it is paused or
// once it is gone; a capture of the device is no playing into it.
TEST_F(Server, AClientPlayingIntoADeviceIsFollowed)
{
    const quint32 speakers = audio.deviceNamed("Speakers")->id;
    // Comparing with false also demands a known device: an empty optional is not equal to false.
    // The wait lets streams of earlier tests disappear first.
    ASSERT_TRUE(waitUntil([&] { return audio.playing(speakers) == false; }));
    int notices = 0;
    // Adds 1 for a notice about this device and 0 for another.
    QObject::connect(&audio, &Audio::playingChanged, [&](quint32 device) { notices += device == speakers; });

    test::Recorder recorder(4800);
    AudioStreamSetup in;
    in.device = speakers;
    in.context = &recorder;
    in.input = &test::Recorder::input;
    auto capture = desktop.openCapture(in);
    ASSERT_TRUE(capture.stream) << capture.status;
    recorder.stream = capture.stream.get();
    ASSERT_EQ(capture.stream->start(), 0);

    test::Player player;
    // Silence is enough, because playing means that a stream runs, whatever it carries.
    player.signal.assign(48000, 0.0f);
    AudioStreamSetup out;
    out.device = speakers;
    out.context = &player;
    out.render = &test::Player::render;
    auto playback = desktop.openPlayback(out); // made paused
    ASSERT_TRUE(playback.stream) << playback.status;
    // Nothing should happen here, so there is no condition to wait for; the fixed time gives a
    // wrong notice the chance to arrive.
    QTest::qWait(300);
    EXPECT_EQ(audio.playing(speakers), false) << "a paused stream or a capture plays nothing";
    ASSERT_EQ(playback.stream->start(), 0);
    EXPECT_TRUE(waitUntil([&] { return audio.playing(speakers) == true; }));
    ASSERT_EQ(playback.stream->stop(), 0);
    EXPECT_TRUE(waitUntil([&] { return audio.playing(speakers) == false; }));
    ASSERT_EQ(playback.stream->start(), 0);
    EXPECT_TRUE(waitUntil([&] { return audio.playing(speakers) == true; }));
    playback.stream.reset();
    EXPECT_TRUE(waitUntil([&] { return audio.playing(speakers) == false; }));
    // One notice for each change: start, stop, start again, and the stream's end. The capture and
    // the paused stream added none.
    EXPECT_EQ(notices, 4);
    EXPECT_EQ(audio.playing(4242), std::nullopt) << "no such device";
}

TEST_F(Server, AStreamToADeviceThatIsGoneCannotBeMade)
{
    AudioStreamSetup out;
    out.device = 4242;
    out.render = &test::Player::render;
    // No context is set, since without a stream render is not called. The caller gets the reason
    // as a non-zero status.
    const auto made = audio.openPlayback(out);
    EXPECT_FALSE(made.stream);
    EXPECT_NE(made.status, 0);
}

TEST(AudioServerSocket, AMissingServerIsWaitedForAtItsSocketRatherThanPolled)
{
    // Taken before PULSE_SERVER is changed below, because the link made later must lead to the
    // real server.
    const QString real = LinuxAudio::serverSocket();
    ASSERT_TRUE(QFile::exists(real)) << "run under scripts/with-audio.sh";
    const QByteArray saved = qgetenv("PULSE_SERVER");
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("native"));
    // PulseAudio clients take the server's address from this variable. Nothing exists at this path
    // yet.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    {
        VirtualClock clock;
        LinuxAudio audio(clock);
        // Ten minutes without a server, a second at a time.
        for (int s = 0; s < 600; ++s) {
            // The short real wait lets the event loop deal with a failed attempt before the
            // virtual clock moves on; the 600 rounds need little more than a second.
            QTest::qWait(2);
            clock.advance(1000);
        }
        EXPECT_FALSE(audio.connected());
        EXPECT_GE(audio.connectionAttempts(), 3) << "it does try again";
        // A try every second would come to about 600.
        EXPECT_LE(audio.connectionAttempts(), 16) << "growing intervals, not every second";

        // The server's socket appears: connected without waiting for the next try.
        ASSERT_TRUE(QFile::link(real, socket));
        // The virtual clock stands still from here on, so no retry timed by it can come due: the
        // appearance of the socket itself has to bring the connection.
        EXPECT_TRUE(waitUntil([&] { return audio.connected(); }));
    }
    // Restored only after the client above is gone, so that it never sees the real address.
    qputenv("PULSE_SERVER", saved);
}

} // namespace
} // namespace kov
