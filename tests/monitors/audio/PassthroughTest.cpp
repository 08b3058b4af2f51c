/*
 * Checks the forwarding between two simulated devices: sound played into the virtual one is
 * captured, passes through a ring and is rendered on the monitor's. The fixture sets up both
 * devices at 48000 Hz, and a test then queues samples and pumps the simulation by a number of
 * frames, so timing is exact. Other tests construct the forwarding directly, to look at its sample
 * rate and at how construction fails.
 */
#include "app/monitors/audio/Passthrough.h"
#include "platform/Clock.h"
#include "platform/sim/SimAudio.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

// A simulated server with the virtual device and a monitor's device, and the forwarding
// between them, started as the router starts it.
struct Forwarding : ::testing::Test {
    VirtualClock clock;
    SimAudio audio{clock};
    quint32 virt = 0;
    quint32 monitor = 0;

    quint32 add(const QString& name, double rate)
    {
        AudioDevice d;
        d.name = name;
        d.transport = AudioTransport::Hdmi;
        const quint32 id = audio.addDevice(d);
        audio.setSampleRate(id, rate); // as the scenario has it
        // Drops whatever requests the setup left, so that a test counts only those made after it.
        audio.rateRequests.clear();
        return id;
    }

    void SetUp() override
    {
        monitor = add("Monitor", 48000);
        virt = add("Kovantri Audio", 48000);
    }

    std::unique_ptr<Passthrough> make()
    {
        auto p = std::make_unique<Passthrough>(audio, virt, monitor);
        EXPECT_EQ(p->inputUnit()->start(), 0);
        EXPECT_EQ(p->outputUnit()->start(), 0);
        return p;
    }

    void play(std::size_t frames, float value)
    {
        // The right channel carries the negated value, so swapped or doubled channels would show.
        audio.play(virt, std::vector<float>(frames, value), std::vector<float>(frames, -value));
    }
};

TEST_F(Forwarding, ABlockLargerThanTheBuffersIsDroppedAndOneThatFitsIsForwarded)
{
    auto p = make();
    play(5000, 0.25f);
    audio.pump(5000);
    // The whole block is refused, not cut to fit: the write position stays at 0 rather than moving
    // by a part of the 5000 frames.
    EXPECT_EQ(p->ring().writePosition(), 0u);
    play(4096, 0.25f);
    audio.pump(4096);
    EXPECT_EQ(p->ring().writePosition(), 4096u);
}

TEST_F(Forwarding, TheFirstRenderPlaysSilenceThenTheSoundFollows)
{
    auto p = make();
    play(512, 0.5f);
    audio.pump(512); // the monitor renders before anything was captured
    // A reference to the growing recording: the later size checks see what each pump appends, and
    // iterators are taken afresh after every pump.
    const auto& heard = audio.heard(monitor, 0);
    ASSERT_EQ(heard.size(), 512u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0.0f; }));
    // The next period finds 512 frames waiting, less than the ring's target of 1024: still
    // silence. The one after starts the sound, at that latency for good.
    play(512, 0.5f);
    audio.pump(512);
    ASSERT_EQ(heard.size(), 1024u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0.0f; }));
    // Nothing new is played here: the two earlier blocks make 512 + 512 = 1024 waiting frames,
    // which reaches the target, so sound begins at index 1024.
    audio.pump(512);
    const std::size_t start = 1024;
    ASSERT_EQ(heard.size(), start + 512);
    EXPECT_TRUE(std::all_of(heard.begin() + start, heard.end(), [](float s) { return s == 0.5f; }));
    EXPECT_EQ(audio.heard(monitor, 1)[start + 100], -0.5f);
}

TEST_F(Forwarding, RunsAtTheMonitorsRate)
{
    struct Case {
        double monitorRate;
        double expected;
    };
    // The last case is a monitor that reports no rate, where 48000 is used instead.
    for (const Case c : {Case{44100, 44100}, Case{96000, 96000}, Case{0, 48000}}) {
        audio.setSampleRate(monitor, c.monitorRate);
        audio.rateRequests.clear();
        Passthrough p(audio, virt, monitor);
        EXPECT_EQ(p.sampleRate(), c.expected);
        // One request in all, and it goes to the virtual device: the monitor's own rate is left
        // alone.
        ASSERT_EQ(audio.rateRequests.size(), 1);
        EXPECT_EQ(audio.rateRequests[0].first, virt);
        EXPECT_EQ(audio.rateRequests[0].second, c.expected);
    }
}

TEST_F(Forwarding, AStreamThatCannotBeMadeEndsConstructionWithItsStatus)
{
    audio.failNextStream = 9;
    try {
        Passthrough p(audio, virt, monitor);
        FAIL() << "no error";
    } catch (const PassthroughError& e) {
        EXPECT_EQ(e.status(), 9);
        EXPECT_EQ(e.text(), "status(9)");
    }
    // A failed construction must leave no stream running.
    EXPECT_EQ(audio.runningStreams(), 0);
    // A device that is not there.
    EXPECT_THROW(Passthrough(audio, virt, 999), PassthroughError);
}

TEST_F(Forwarding, DestroyingItStopsBothStreams)
{
    auto p = make();
    EXPECT_EQ(audio.runningStreams(), 2);
    p.reset();
    EXPECT_EQ(audio.runningStreams(), 0);
    play(480, 0.5f);
    clock.advance(50);
    const auto& heard = audio.heard(monitor, 0);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0.0f; }));
}

} // namespace
} // namespace kov
