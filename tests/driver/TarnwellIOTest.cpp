// The plug-in's audio path: I/O start and stop, the loopback through the shared ring, and
// the zero-timestamp clock over simulated hours.
#include "PlugInHost.h"
#include "driver/pipewire/IoCycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kovantri::test {
namespace {

constexpr UInt32 kRead = kAudioServerPlugInIOOperationReadInput;
constexpr UInt32 kWrite = kAudioServerPlugInIOOperationWriteMix;

// Frame i of a block holds i + base on the left and its negative on the right.
std::vector<Float32> block(UInt32 frames, Float32 base)
{
    std::vector<Float32> v(size_t(frames) * 2);
    for (UInt32 i = 0; i < frames; ++i) {
        v[2 * i] = base + Float32(i);
        v[2 * i + 1] = -(base + Float32(i));
    }
    return v;
}

struct Running : ::testing::Test {
    PlugInHost host;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(host.load());
        ASSERT_EQ(host.ops().StartIO(host.driver, 3, 0), 0);
    }

    OSStatus write(AudioObjectID device, double outputTime, std::vector<Float32> data, double currentTime = -1)
    {
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mOutputTime.mSampleTime = outputTime;
        cycle.mCurrentTime.mSampleTime = currentTime < 0 ? outputTime : currentTime;
        return host.ops().DoIOOperation(host.driver, device, 7, 0, kWrite, UInt32(data.size() / 2), &cycle, data.data(),
                                        nullptr);
    }

    std::vector<Float32> read(AudioObjectID device, double inputTime, UInt32 frames)
    {
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mInputTime.mSampleTime = inputTime;
        std::vector<Float32> out(size_t(frames) * 2, 99.0f);
        EXPECT_EQ(host.ops().DoIOOperation(host.driver, device, 4, 0, kRead, frames, &cycle, out.data(), nullptr), 0);
        return out;
    }

    static bool silent(const std::vector<Float32>& v)
    {
        for (Float32 s : v)
            if (s != 0.0f)
                return false;
        return true;
    }
};

TEST_F(Running, WhatIsWrittenComesBackOnEitherDevice)
{
    struct Row {
        const char* name;
        AudioObjectID writer;
        double writeAt;
        UInt32 frames;
        AudioObjectID reader;
        double readAt;
        bool data; // else silence
    };
    const Row rows[] = {
        {"the same block, same device", 3, 1024, 512, 3, 1024, true},
        {"across the ring's end", 3, 65530, 512, 3, 65530, true},
        {"written on the mirror, read on the main device", 12, 4096, 256, 3, 4096, true},
        {"written on the main device, read on the mirror", 3, 9000, 256, 12, 9000, true},
        {"after a full ring turn (same slots)", 3, 70000, 128, 3, 70000, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto data = block(r.frames, 1.0f + Float32(r.writeAt));
        ASSERT_EQ(write(r.writer, r.writeAt, data), 0);
        const auto got = read(r.reader, r.readAt, r.frames);
        if (r.data)
            EXPECT_EQ(got, data);
        else
            EXPECT_TRUE(silent(got));
    }
}

// A read that runs ahead of the writer hears what is there and silence for the rest, and
// wipes nothing: the blocks written but not yet read are still whole when their turn comes.
TEST_F(Running, AReadAheadOfTheWriterHearsSilenceAndWipesNothing)
{
    const auto data = block(512, 1.0f);
    ASSERT_EQ(write(3, 20000, data), 0);
    EXPECT_TRUE(silent(read(3, 20512, 512))) << "the next block, not written yet";
    auto expected = std::vector<Float32>(data.begin() + 2, data.end());
    expected.insert(expected.end(), {0.0f, 0.0f});
    EXPECT_EQ(read(3, 20001, 512), expected) << "one frame past the end of what was written";
    EXPECT_EQ(read(3, 20000, 512), data);
    // A frame a whole ring turn old is not heard again.
    ASSERT_EQ(write(3, 20000 + kDevice_RingBufferFrames, block(16, 9.0f)), 0);
    EXPECT_TRUE(silent(read(3, 20000, 16)));
}

TEST_F(Running, ReadsBeforeAnyWriteAndLateWritesAreHandled)
{
    EXPECT_TRUE(silent(read(3, 0, 512)));
    const auto first = block(512, 1.0f);
    ASSERT_EQ(write(3, 2048, first), 0);
    // A write whose cycle is more than one block past its output time is refused and stores
    // nothing; the earlier data stays.
    EXPECT_EQ(write(3, 2048, block(512, 5000.0f), 2048 + 512 + 1), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(read(3, 2048, 512), first);
    // Exactly one block late is still in time.
    EXPECT_EQ(write(3, 2560, block(512, 7000.0f), 2560 + 512), 0);
    // Other operations, streams and devices.
    AudioServerPlugInIOCycleInfo cycle{};
    Float32 buffer[8] = {};
    EXPECT_EQ(host.ops().DoIOOperation(host.driver, 3, 5, 0, kRead, 4, &cycle, buffer, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().DoIOOperation(host.driver, 2, 4, 0, kRead, 4, &cycle, buffer, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().DoIOOperation(host.driver, 3, 4, 0, KOV_FOURCC('m', 'i', 'x', ' '), 4, &cycle, buffer, nullptr), 0);
    Boolean will = 2, inPlace = 2;
    EXPECT_EQ(host.ops().WillDoIOOperation(host.driver, 12, 0, kRead, &will, &inPlace), 0);
    EXPECT_TRUE(will);
    EXPECT_TRUE(inPlace);
    EXPECT_EQ(host.ops().WillDoIOOperation(host.driver, 3, 0, KOV_FOURCC('m', 'i', 'x', ' '), &will, nullptr), 0);
    EXPECT_FALSE(will);
    EXPECT_EQ(host.ops().WillDoIOOperation(host.driver, 7, 0, kRead, &will, &inPlace), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().BeginIOOperation(host.driver, 12, 0, kRead, 4, &cycle), 0);
    EXPECT_EQ(host.ops().EndIOOperation(host.driver, 11, 0, kRead, 4, &cycle), kAudioHardwareBadObjectError);
}

TEST_F(Running, MuteSilencesReadsAndWipesTheRingOnce)
{
    const auto data = block(512, 1.0f);
    ASSERT_EQ(write(3, 1024, data), 0);
    ASSERT_EQ(host.set<UInt32>(9, kAudioBooleanControlPropertyValue, 1), 0);
    EXPECT_TRUE(silent(read(3, 1024, 512)));
    ASSERT_EQ(host.set<UInt32>(6, kAudioBooleanControlPropertyValue, 0), 0);
    // The ring was wiped: unmuted, the old block is gone until something new is written.
    EXPECT_TRUE(silent(read(3, 1024, 512)));
    const auto next = block(512, 600.0f);
    ASSERT_EQ(write(12, 1536, next), 0);
    EXPECT_EQ(read(3, 1536, 512), next);
    // The volume is a stored value only: no sample is scaled by it.
    ASSERT_EQ(host.set<Float32>(8, kAudioLevelControlPropertyScalarValue, 0.25f), 0);
    ASSERT_EQ(write(3, 2048, next), 0);
    EXPECT_EQ(read(3, 2048, 512), next);
}

TEST(PlugInIO, StartAndStopCountPerDeviceAndShareOneRingAndClock)
{
    PlugInHost host;
    ASSERT_NO_FATAL_FAILURE(host.load());
    const auto& ops = host.ops();
    EXPECT_EQ(ops.StopIO(host.driver, 3, 0), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(ops.StartIO(host.driver, 4, 0), kAudioHardwareBadObjectError);
    EXPECT_EQ(ops.StopIO(host.driver, 11, 0), kAudioHardwareBadObjectError);

    host.now = 5000000;
    ASSERT_EQ(ops.StartIO(host.driver, 3, 0), 0);
    EXPECT_EQ(host.value<UInt32>(3, kAudioDevicePropertyDeviceIsRunning), 1u);
    EXPECT_EQ(host.value<UInt32>(12, kAudioDevicePropertyDeviceIsRunning), 0u);
    host.now += 3 * 341333334ull; // three periods at 48 kHz
    ASSERT_EQ(ops.StartIO(host.driver, 12, 0), 0);
    ASSERT_EQ(ops.StopIO(host.driver, 3, 0), 0);
    // The mirror joined the running clock; the ring is still there.
    Float64 sample = -1;
    UInt64 hostTime = 0, seed = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ops.GetZeroTimeStamp(host.driver, 12, 0, &sample, &hostTime, &seed), 0);
    EXPECT_EQ(sample, 3 * 16384.0);
    EXPECT_EQ(seed, 1u);
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mOutputTime.mSampleTime = cycle.mCurrentTime.mSampleTime = 100;
    auto data = block(64, 1.0f);
    ASSERT_EQ(ops.DoIOOperation(host.driver, 12, 7, 0, kWrite, 64, &cycle, data.data(), nullptr), 0);
    cycle.mInputTime.mSampleTime = 100;
    std::vector<Float32> back(128);
    ASSERT_EQ(ops.DoIOOperation(host.driver, 3, 4, 0, kRead, 64, &cycle, back.data(), nullptr), 0);
    EXPECT_EQ(back, data);

    // Stopping the last device frees the ring; I/O then stores nothing and reads silence.
    ASSERT_EQ(ops.StopIO(host.driver, 12, 0), 0);
    EXPECT_EQ(ops.StopIO(host.driver, 12, 0), kAudioHardwareIllegalOperationError);
    std::fill(back.begin(), back.end(), 5.0f);
    ASSERT_EQ(ops.DoIOOperation(host.driver, 3, 4, 0, kRead, 64, &cycle, back.data(), nullptr), 0);
    EXPECT_EQ(back, std::vector<Float32>(128, 0.0f));

    // Starting again anchors a new clock at sample time 0, and the ring is new and silent
    // (what was written before the stop is gone even though the last write is remembered).
    host.now += 1000000000ull;
    ASSERT_EQ(ops.StartIO(host.driver, 12, 0), 0);
    ASSERT_EQ(ops.GetZeroTimeStamp(host.driver, 3, 0, &sample, &hostTime, &seed), 0);
    EXPECT_EQ(sample, 0.0);
    EXPECT_EQ(hostTime, host.now);
    ASSERT_EQ(ops.DoIOOperation(host.driver, 3, 4, 0, kRead, 64, &cycle, back.data(), nullptr), 0);
    EXPECT_EQ(back, std::vector<Float32>(128, 0.0f));
}

// The clock over a long run: every zero timestamp is a whole period after the anchor, at the
// host time those periods take exactly, without drift or wrap.
TEST(PlugInClock, ZeroTimestampsStayExactOverSimulatedHours)
{
    struct Row {
        const char* name;
        UInt32 numerator, denominator; // nanoseconds per host tick
        Float64 rate;
        double hours;
    };
    const Row rows[] = {
        {"nanosecond ticks at 48 kHz, a day", 1, 1, 48000, 24},
        {"41.67 ns ticks at 44.1 kHz, 12 hours", 125, 3, 44100, 12},
        {"nanosecond ticks at 768 kHz, 6 hours", 1, 1, 768000, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PlugInHost host(r.numerator, r.denominator);
        host.now = 123456789;
        ASSERT_NO_FATAL_FAILURE(host.load());
        if (r.rate != 48000) {
            ASSERT_EQ(host.set<Float64>(3, kAudioDevicePropertyNominalSampleRate, r.rate), 0);
            host.runQueue();
            ASSERT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 3, 1, nullptr), 0);
        }
        ASSERT_EQ(host.ops().StartIO(host.driver, 3, 0), 0);
        const UInt64 anchor = host.now;
        const long double ticksPerFrame = (long double)r.denominator / r.numerator * 1e9L / r.rate;
        const long double ticksPerPeriod = ticksPerFrame * 16384;
        const auto periods = UInt64(r.hours * 3600 * r.rate / 16384);
        // The server asks about four times a period, at uneven moments.
        const UInt64 step = UInt64(ticksPerPeriod / 4) - 7;
        Float64 sample = 0, lastSample = 0;
        UInt64 hostTime = 0, seed = 0, lastHost = anchor;
        UInt64 calls = 0;
        double worst = 0;
        while (sample < double(periods) * 16384) {
            host.now += step;
            ASSERT_EQ(host.ops().GetZeroTimeStamp(host.driver, 3, 0, &sample, &hostTime, &seed), 0);
            ++calls;
            if (sample != lastSample) {
                ASSERT_EQ(sample - lastSample, 16384.0);
                ASSERT_LE(hostTime, host.now);
                const long double exact = anchor + ticksPerPeriod * (sample / 16384);
                worst = std::max(worst, double(std::fabs((long double)hostTime - exact)));
                ASSERT_GT(hostTime, lastHost);
                lastSample = sample;
                lastHost = hostTime;
            }
        }
        EXPECT_GT(calls, periods * 3);
        // Within the one tick lost to truncation after hours: no drift.
        EXPECT_LT(worst, 1.01) << "ticks";
        EXPECT_EQ(seed, 1u);
    }
}

TEST(PlugInClock, TheAdjustableClockRunsFasterWithPitchUp)
{
    auto periodTicks = [](UInt32 item, Float32 pitch) {
        PlugInHost host;
        host.load();
        host.set<UInt32>(11, kAudioSelectorControlPropertyCurrentItem, item);
        host.set<Float32>(10, kAudioStereoPanControlPropertyValue, pitch);
        host.runQueue();
        host.ops().StartIO(host.driver, 3, 0);
        const UInt64 anchor = host.now;
        Float64 sample = 0;
        UInt64 hostTime = 0, seed = 0;
        while (sample < 10 * 16384.0) {
            host.now += 1000;
            host.ops().GetZeroTimeStamp(host.driver, 3, 0, &sample, &hostTime, &seed);
        }
        return double(hostTime - anchor) / 10;
    };
    const double fixed = periodTicks(0, 1.0f);
    EXPECT_NEAR(fixed, 16384 * 1e9 / 48000, 1000);
    EXPECT_NEAR(periodTicks(1, 1.0f) / fixed, 0.99, 1e-4);
    EXPECT_NEAR(periodTicks(1, 0.0f) / fixed, 1.01, 1e-4);
    EXPECT_NEAR(periodTicks(1, 0.5f) / fixed, 1.0, 1e-6);
}

// The PipeWire host's cursors over the core: every frame written comes back once, in order,
// whichever of the sink and the source the graph runs first, and on a busy machine where the
// graph skips whole cycles, the sink writes a block late (made up later, or never: its player
// had nothing) or the source misses its turn. The source's blocks are what was written, not
// silence in place of sound, and it stays within a block and its margin of the writer.
TEST(PlugInHostCycle, TheLoopbackReturnsEveryFrameInOrder)
{
    enum class Order { SinkFirst, SourceFirst, Alternating };
    struct Case {
        const char* name;
        UInt32 frames;
        Order order;
        int skipCyclesAt = -1;  // from this cycle the graph runs none for a while
        int skippedCycles = 0;
        std::vector<int> sinkMisses = {};   // cycles where the sink writes nothing (and owes nothing)
        std::vector<int> sourceMisses = {}; // cycles where only the sink runs
        std::vector<int> lateAt = {};       // the sink's block of this cycle comes with the next one
    };
    const Case cases[] = {
        {"sink first", 1024, Order::SinkFirst},
        {"source first", 1024, Order::SourceFirst},
        {"quantum 256, either order from cycle to cycle", 256, Order::Alternating},
        {"quantum 256, the graph stalls for 20 cycles", 256, Order::SourceFirst, 60, 20},
        {"quantum 256, the graph stalls for 200 cycles", 256, Order::SinkFirst, 60, 200},
        {"quantum 256, the sink misses turns", 256, Order::SinkFirst, -1, 0, {10, 11, 50, 120, 121, 122, 123, 124}},
        {"quantum 256, the source misses turns", 256, Order::SourceFirst, -1, 0, {}, {10, 11, 50, 120}},
        {"quantum 256, late blocks", 256, Order::SourceFirst, -1, 0, {}, {}, {30, 31, 90, 140}},
        {"quantum 256, late blocks, either order", 256, Order::Alternating, -1, 0, {}, {}, {30, 90, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlugInHost host;
        ASSERT_NO_FATAL_FAILURE(host.load());
        ASSERT_EQ(host.ops().StartIO(host.driver, 3, 0), 0);
        kovantri::host::IoCursors cursors;
        const UInt32 frames = c.frames;
        const double ticks = 1e9 / 48000;
        std::vector<Float32> heard;
        Float32 next = 1;
        UInt32 owed = 0;
        const auto listed = [](const std::vector<int>& list, int cycle) {
            return std::find(list.begin(), list.end(), cycle) != list.end();
        };
        const int cycles = 400;
        double worstBehind = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            host.now += UInt64(frames * ticks);
            if (cycle == c.skipCyclesAt)
                host.now += UInt64(double(c.skippedCycles) * frames * ticks);
            Float64 zs;
            UInt64 zh, seed;
            host.ops().GetZeroTimeStamp(host.driver, 3, 0, &zs, &zh, &seed);
            const double now = kovantri::host::IoCursors::currentTime(zs, zh, host.now, ticks);
            auto doRead = [&] {
                if (listed(c.sourceMisses, cycle))
                    return;
                UInt32 n = 0;
                auto info = cursors.readWritten(now, frames, 4 * frames, frames, n);
                std::vector<Float32> out(n * 2);
                host.ops().DoIOOperation(host.driver, 3, 4, 0, kRead, n, &info, out.data(), nullptr);
                for (UInt32 i = 0; i < n; ++i)
                    heard.push_back(out[2 * i]);
                if (cycle > 200)
                    worstBehind = std::max(worstBehind, cursors.writeTime - cursors.readTime);
            };
            auto doWrite = [&] {
                if (listed(c.sinkMisses, cycle))
                    return;
                owed += frames;
                const UInt32 n = listed(c.lateAt, cycle) ? owed - frames : owed;
                owed -= n;
                if (n == 0)
                    return;
                auto info = cursors.write(now, n);
                auto data = block(n, next);
                next += Float32(n);
                ASSERT_EQ(host.ops().DoIOOperation(host.driver, 3, 7, 0, kWrite, n, &info, data.data(), nullptr), 0);
            };
            const bool sourceFirst = c.order == Order::SourceFirst || (c.order == Order::Alternating && cycle % 3 == 1);
            if (sourceFirst)
                doRead();
            doWrite();
            if (!sourceFirst)
                doRead();
        }
        const auto first = std::find_if(heard.begin(), heard.end(), [](Float32 v) { return v != 0; });
        ASSERT_NE(first, heard.end());
        EXPECT_EQ(*first, 1.0f) << "the first block is heard";
        for (auto it = first + 1; it != heard.end(); ++it)
            ASSERT_EQ(*it, *(it - 1) + 1) << "frame " << (it - heard.begin()) << ": silence, lost or repeated";
        // Settled: a block and the margin behind the writer, and the block of the cycle.
        EXPECT_LE(worstBehind, 3.0 * frames);
        EXPECT_GE(heard.back() + 3.0f * float(frames), next - 1) << "all but the last blocks are heard";
    }
}

// The forwarding plays a whole block every cycle, from its margin behind the writer: a sink
// block that comes late (made up the next cycle, or many later) or short is still heard in its
// turn, and when the writer stays behind for good (or the forwarding misses turns) the reader
// wins its margin back by taking a frame more or fewer per cycle, so nothing is heard of it:
// no silence, no frame lost or repeated, and at the end the margin it started with.
TEST(PlugInHostCycle, TheForwardingsMarginTakesLateBlocksAndComesBack)
{
    struct Case {
        const char* name;
        bool sinkFirst;
        std::vector<int> lateAt = {};    // the sink's block of this cycle comes with the next one
        std::vector<int> shortAt = {};   // the sink's block of this cycle holds half, the next one the rest
        std::vector<int> owedAt = {};    // from this cycle the sink owes a block, made up `owedFor` cycles later
        int owedFor = 0;
        std::vector<int> missedAt = {};  // the sink writes nothing (and owes nothing)
        std::vector<int> readerMissesAt = {}; // the forwarding has no turn
        int breaks = 0;                  // runs of silence it cannot avoid
    };
    const Case cases[] = {
        {"late blocks, the forwarding first", false, {40, 90, 141}},
        {"late blocks, the sink first", true, {40, 90, 141}},
        {"short blocks, the forwarding first", false, {}, {40, 90, 120}},
        {"short blocks, the sink first", true, {}, {40, 90, 120}},
        {"a block late by 17 cycles", false, {}, {}, {40, 300}, 17},
        {"the sink stays two blocks behind", false, {}, {}, {}, 0, {40, 41, 900}},
        {"the forwarding misses turns", false, {}, {}, {}, 0, {}, {40, 41, 42, 700}},
        {"the sink stays five blocks behind: one break", false, {}, {}, {}, 0, {60, 61, 62, 63, 64}, {}, 1},
    };
    constexpr UInt32 frames = 256;
    constexpr double rate = 48000, ticks = 1e9 / rate;
    const double slack = rate / 100 + frames; // as the module has it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlugInHost host;
        ASSERT_NO_FATAL_FAILURE(host.load());
        ASSERT_EQ(host.ops().StartIO(host.driver, 3, 0), 0);
        kovantri::host::IoCursors writer;
        kovantri::host::SteadyReader forward;
        std::vector<Float32> heard;
        Float32 next = 1;
        UInt32 owed = 0;    // frames the sink has still to write this cycle or the next
        std::vector<int> dueAt; // cycles when an owed block is made up
        const auto listed = [](const std::vector<int>& list, int cycle) {
            return std::find(list.begin(), list.end(), cycle) != list.end();
        };
        const int cycles = 2500;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            host.now += UInt64(frames * ticks);
            Float64 zs;
            UInt64 zh, seed;
            host.ops().GetZeroTimeStamp(host.driver, 3, 0, &zs, &zh, &seed);
            const double now = kovantri::host::IoCursors::currentTime(zs, zh, host.now, ticks);
            const auto doWrite = [&] {
                if (cycle < 4 || listed(c.missedAt, cycle))
                    return; // the device runs a while before anything plays
                owed += frames;
                if (listed(c.owedAt, cycle))
                    dueAt.push_back(cycle + c.owedFor);
                UInt32 n = owed;
                for (int due : dueAt)
                    n -= due > cycle ? frames : 0;
                dueAt.erase(std::remove_if(dueAt.begin(), dueAt.end(), [&](int due) { return due <= cycle; }),
                            dueAt.end());
                if (listed(c.lateAt, cycle))
                    n -= frames;
                else if (listed(c.shortAt, cycle))
                    n -= frames / 2;
                owed -= n;
                if (n == 0)
                    return;
                auto info = writer.write(now, n);
                ASSERT_EQ(host.ops().DoIOOperation(host.driver, 3, 7, 0, kWrite, n, &info, block(n, next).data(), nullptr), 0);
                next += Float32(n);
            };
            const auto doRead = [&] {
                if (listed(c.readerMissesAt, cycle))
                    return;
                const auto plan = forward.plan(writer.writeTime, frames, slack);
                AudioServerPlugInIOCycleInfo info{};
                info.mInputTime.mSampleTime = plan.from;
                std::vector<Float32> in((plan.read + 1) * 2), out(frames * 2);
                host.ops().DoIOOperation(host.driver, 3, 4, 0, kRead, plan.read, &info, in.data(), nullptr);
                if (plan.read == plan.consumed + 1)
                    kovantri::host::stretch(in.data(), plan.consumed, out.data(), frames);
                else
                    std::copy(in.begin(), in.begin() + plan.read * 2, out.begin());
                for (UInt32 i = 0; i < frames; ++i)
                    heard.push_back(out[2 * i]);
            };
            if (c.sinkFirst)
                doWrite();
            doRead();
            if (!c.sinkFirst)
                doWrite();
        }
        const auto first = std::find_if(heard.begin(), heard.end(), [](Float32 v) { return v != 0; });
        ASSERT_NE(first, heard.end());
        EXPECT_EQ(*first, 1.0f) << "the first block is heard";
        int breaks = 0;
        for (auto it = first + 1; it != heard.end(); ++it) {
            if (*it == 0) {
                breaks += *(it - 1) != 0;
                continue;
            }
            const Float32 before = *(it - 1) != 0 ? *(it - 1) : *std::find_if(std::make_reverse_iterator(it), heard.rend(),
                                                                               [](Float32 v) { return v != 0; });
            // Between one frame and the next, or a little more or less where it interpolates.
            const Float32 step = *it - before;
            ASSERT_GT(step, 0.5f) << "frame " << (it - heard.begin()) << ": repeated or out of order";
            ASSERT_LT(step, 1.5f) << "frame " << (it - heard.begin()) << ": lost";
        }
        EXPECT_EQ(breaks, c.breaks) << "runs of silence";
        EXPECT_NEAR(forward.level, frames + slack, frames / 2.0) << "the margin came back";
        EXPECT_FALSE(forward.adjusting) << "and the frames are copied as they are again";
    }
}

} // namespace
} // namespace kovantri::test
