/*
 * Checks AudioSoundOutput's own logic on a simulated audio server and a virtual clock. Changes go
 * into SimAudio and reach the output when the clock runs its pending work, so a test can look at
 * the moment between asking for a level and the server reporting it. In that gap the output shows
 * the asked level, and it falls back to the server's once a time limit passes.
 */
#include "platform/Clock.h"
#include "platform/SoundOutput.h"
#include "platform/sim/SimAudio.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// A followed output whose default device is a DisplayPort monitor at half volume. Pending work
// runs before follow(), so tests can read current() straight after construction.
struct SoundRig {
    VirtualClock clock;
    SimAudio audio{clock};
    AudioSoundOutput out{audio, clock};
    quint32 hdmi = 0;

    SoundRig()
    {
        AudioDevice d;
        d.key = QStringLiteral("alsa_output.hdmi-stereo");
        d.name = QStringLiteral("Built-in Audio Digital Stereo (HDMI)");
        // The outer spaces are deliberate: the first test expects the name without them.
        d.monitorName = QStringLiteral(" DELL U2723QE ");
        d.transport = AudioTransport::DisplayPort;
        hdmi = audio.addDevice(d);
        audio.setDefaultOutput(hdmi);
        audio.setVolume(hdmi, 0.5);
        clock.runPending();
        out.follow();
    }
};

} // namespace

TEST(AudioSoundOutput, DescribesTheDefaultOutputByTheMonitorItPlaysOn)
{
    SoundRig rig;
    const auto state = rig.out.current();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "DELL U2723QE") << "the display's own name, trimmed";
    EXPECT_EQ(state->transport, SoundTransport::DisplayPort);
    EXPECT_DOUBLE_EQ(state->volume, 0.5);

    // Another default without a display name goes by the server's name for it.
    for (const AudioDevice& d : rig.audio.devices()) {
        if (d.id != rig.hdmi)
            rig.audio.setDefaultOutput(d.id);
    }
    rig.clock.runPending();
    ASSERT_TRUE(rig.out.current());
    EXPECT_FALSE(rig.out.current()->name.isEmpty());
    EXPECT_NE(rig.out.current()->name, "DELL U2723QE");

    rig.audio.setConnected(false);
    rig.clock.runPending();
    EXPECT_FALSE(rig.out.current()) << "no server, no output";
    rig.out.setVolume(0.9); // nothing to change, nothing breaks
}

TEST(AudioSoundOutput, NothingIsKnownBeforeFollowing)
{
    VirtualClock clock;
    SimAudio audio(clock);
    AudioSoundOutput out(audio, clock);
    EXPECT_FALSE(out.current());
    out.setVolume(0.1);
    // Lets any request that was queued by mistake reach the simulated server, so that the check
    // below would catch it.
    clock.runPending();
    ASSERT_TRUE(audio.defaultOutput());
    EXPECT_NE(audio.volume(*audio.defaultOutput()), 0.1) << "no change before following";
}

// Key presses come faster than the server's notices: each one must step from the last.
TEST(AudioSoundOutput, AskedLevelsShowAtOnceUntilTheServerHasThem)
{
    SoundRig rig;
    QSignalSpy changed(&rig.out, &SoundOutput::changed);
    rig.out.setVolume(0.55);
    EXPECT_DOUBLE_EQ(rig.out.current()->volume, 0.55);
    // Steps from the asked 0.55 to 0.6. Had current() still shown the server's 0.5, this press
    // would have given 0.55 again.
    rig.out.setVolume(rig.out.current()->volume + 0.05);
    EXPECT_DOUBLE_EQ(rig.out.current()->volume, 0.6);
    rig.out.setMuted(true);
    EXPECT_TRUE(rig.out.current()->muted);
    rig.clock.runPending();
    EXPECT_DOUBLE_EQ(*rig.audio.volume(rig.hdmi), 0.6);
    EXPECT_TRUE(*rig.audio.muted(rig.hdmi));
    EXPECT_GE(changed.count(), 1);

    // Someone else's change after ours is followed.
    rig.audio.setVolume(rig.hdmi, 0.2);
    // Our 0.6 was already reported by the server, so nothing is pending and 0.2 shows without
    // waiting for the time limit.
    rig.clock.runPending();
    EXPECT_DOUBLE_EQ(rig.out.current()->volume, 0.2);
}

TEST(AudioSoundOutput, AnAskedLevelTheServerNeverReportsDoesNotStick)
{
    SoundRig rig;
    rig.out.setVolume(0.3);
    // Another program wins before the server reports ours.
    rig.audio.setVolume(rig.hdmi, 0.7);
    rig.clock.runPending();
    EXPECT_DOUBLE_EQ(rig.out.current()->volume, 0.3) << "still waiting for ours";
    // Created only now, so signals from the 0.3 request are not counted and exactly one is left to
    // expect.
    QSignalSpy changed(&rig.out, &SoundOutput::changed);
    // Moves time to the limit: the asked 0.3 is given up and the server's 0.7 takes its place.
    rig.clock.advance(AudioSoundOutput::pendingMs);
    EXPECT_DOUBLE_EQ(rig.out.current()->volume, 0.7);
    EXPECT_EQ(changed.count(), 1) << "the corrected level is announced";
}
