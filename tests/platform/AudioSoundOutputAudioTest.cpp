/*
 * Drives AudioSoundOutput against a running PulseAudio server, with pactl playing the desktop or
 * another program. Each test first puts the sinks into a known state, then builds a Rig and calls
 * follow(), from which point the output mirrors the default sink. Changes made through the output
 * are read back with pactl, and changes made with pactl are awaited on the output. Sink state
 * lives in the server and outlasts a Rig, so tests share it.
 */
#include "platform/Clock.h"
#include "platform/SoundOutput.h"
#include "platform/linux/LinuxAudio.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace kov;

namespace {

// What pactl says about a sink of the private server.
QString pactl(const QStringList& args)
{
    // Blocks for up to five seconds and returns standard output only, so a pactl that cannot start
    // gives an empty string.
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool settles(const SoundOutput& out, const std::function<bool(const std::optional<SoundOutputState>&)>& ready)
{
    // Turns the event loop while polling, since the server's notices arrive through it. The
    // predicate gets an optional because no output may be known yet.
    return QTest::qWaitFor([&] { return ready(out.current()); }, 5000);
}

// The default output through the audio service's one connection, as the app makes it.
struct Rig {
    // Declaration order matters: the audio service needs the clock and the output needs both, and
    // they are destroyed in reverse.
    SystemClock clock;
    LinuxAudio audio{clock};
    AudioSoundOutput out{audio, clock};
};

} // namespace

// Under a private PulseAudio with the sinks "Speakers" (the default) and "Monitor".
TEST(AudioSoundOutputAudio, FollowsTheDefaultOutputAndChangesItsVolumeAndMute)
{
    pactl({"set-default-sink", "speakers"});
    pactl({"set-sink-volume", "monitor_speakers", "50%"});
    pactl({"set-sink-mute", "monitor_speakers", "0"});

    Rig rig;
    AudioSoundOutput& out = rig.out;
    EXPECT_FALSE(out.current()) << "nothing is known before following";
    // Attached before follow(), so the first state and the later switch to "Monitor" can both
    // count towards the two changes expected below.
    QSignalSpy changed(&out, &SoundOutput::changed);
    out.follow();
    ASSERT_TRUE(settles(out, [](const auto& s) { return s && s->name == "Speakers"; }));
    EXPECT_EQ(out.current()->transport, SoundTransport::Virtual) << "a null sink is no device";

    // The desktop switches its default: heard from the server's events.
    pactl({"set-default-sink", "monitor_speakers"});
    ASSERT_TRUE(settles(out, [](const auto& s) { return s && s->name == "Monitor"; }));
    EXPECT_NEAR(out.current()->volume, 0.5, 0.01);
    EXPECT_FALSE(out.current()->muted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 2; }, 5000)) << "each change is announced";

    // Our own changes show at once and reach the server.
    out.setVolume(0.25);
    // No event loop turn lies between the call and this check, so the level shown is the asked
    // one, not one reported by the server.
    EXPECT_NEAR(out.current()->volume, 0.25, 0.001);
    EXPECT_TRUE(QTest::qWaitFor([] { return pactl({"get-sink-volume", "monitor_speakers"}).contains("25%"); }, 5000))
        << pactl({"get-sink-volume", "monitor_speakers"}).toStdString();
    out.setMuted(true);
    EXPECT_TRUE(out.current()->muted);
    EXPECT_TRUE(QTest::qWaitFor([] { return pactl({"get-sink-mute", "monitor_speakers"}).contains("yes"); }, 5000));
    EXPECT_EQ(pactl({"get-sink-mute", "speakers"}), "Mute: no") << "only the default output changes";

    // Someone else's change is followed too.
    pactl({"set-sink-volume", "monitor_speakers", "40%"});
    ASSERT_TRUE(settles(out, [](const auto& s) { return s && std::abs(s->volume - 0.4) < 0.01; }));

    out.setMuted(false);
    out.setVolume(0.5);
    EXPECT_TRUE(QTest::qWaitFor([] { return pactl({"get-sink-volume", "monitor_speakers"}).contains("50%"); }, 5000));
}

TEST(AudioSoundOutputAudio, TheBalanceBetweenChannelsStays)
{
    pactl({"set-default-sink", "speakers"});
    // With channels at 80% and 40% the output reports 0.8, the louder one. Asking for 0.4 halves
    // both, giving 40% and 20%; setting every channel to 40% would lose the balance.
    pactl({"set-sink-volume", "speakers", "80%", "40%"});
    Rig rig;
    AudioSoundOutput& out = rig.out;
    out.follow();
    ASSERT_TRUE(settles(out, [](const auto& s) { return s && s->name == "Speakers" && std::abs(s->volume - 0.8) < 0.01; }));
    out.setVolume(0.4);
    EXPECT_TRUE(QTest::qWaitFor([] {
        const QString v = pactl({"get-sink-volume", "speakers"});
        return v.contains("40%") && v.contains("20%");
    }, 5000)) << pactl({"get-sink-volume", "speakers"}).toStdString();
    pactl({"set-sink-volume", "speakers", "50%"});
}

TEST(AudioSoundOutputAudio, NoServerMeansNoOutputAndNoneIsStarted)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/kovantri-test.sock");
    {
        // The inner scope destroys the Rig while the unreachable address is still set; the old
        // address returns only afterwards.
        Rig rig;
        AudioSoundOutput& out = rig.out;
        out.follow();
        EXPECT_FALSE(out.current());
        out.setVolume(0.5); // nothing to change, nothing breaks
    }
    qputenv("PULSE_SERVER", server);
}
