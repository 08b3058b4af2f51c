#include "app/monitors/audio/RingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kov {
namespace {

// Frames written as their running number (channel 0) and its negative (channel 1), so a read
// shows exactly which frames it got. Numbers stay small enough for a float to hold exactly.
struct Source {
    std::uint32_t next = 1;
    void write(RingBuffer& ring, std::uint32_t frames)
    {
        std::vector<float> left(frames), right(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = float(next);
            right[i] = -float(next);
            next = next % (1u << 22) + 1;
        }
        AudioBuffer buffers[2] = {{left.data(), frames * 4u}, {right.data(), frames * 4u}};
        AudioBufferList list{2, buffers};
        ring.write(&list, frames);
    }
};

std::vector<std::vector<float>> readFrom(RingBuffer& ring, std::uint32_t frames, std::uint32_t bufferCount = 2,
                                         bool steadily = false)
{
    std::vector<std::vector<float>> out(bufferCount, std::vector<float>(frames, 99.0f));
    std::vector<AudioBuffer> buffers;
    for (auto& b : out)
        buffers.push_back({b.data(), frames * 4u});
    AudioBufferList list{bufferCount, buffers.data()};
    if (steadily)
        ring.readSteadily(&list, frames);
    else
        ring.read(&list, frames);
    return out;
}

struct Case {
    const char* name;
    std::vector<std::uint32_t> writes; // blocks written before the read
    std::uint32_t readFrames;
    std::uint32_t firstFrame;  // number of the first frame read (0: nothing but silence)
    std::uint32_t framesRead;  // frames that come from the ring; the rest is silence
    std::uint64_t readerAfter; // reader position after the read, counted from the start
    std::uint64_t shortReads;  // the read found fewer frames than asked for
    std::uint64_t skips;       // the read skipped ahead
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case cases[] = {
    {"empty ring plays silence", {}, 512, 0, 0, 0, 1, 0},
    {"fill then drain the oldest", {3000}, 512, 1, 512, 512, 0, 0},
    {"short ring plays what it has, then silence", {200}, 600, 1, 200, 200, 1, 0},
    {"exactly the threshold queued is not skipped", {4096}, 512, 1, 512, 512, 0, 0},
    {"more than the threshold skips to the target behind the writer", {5000}, 512, 5000 - 1024 + 1, 512, 5000 - 1024 + 512,
     0, 1},
    {"a skip reads at most the target latency", {5000}, 2048, 5000 - 1024 + 1, 1024, 5000, 1, 1},
    {"overrun: the writer laps the reader", {4096, 4096, 4096, 4096, 4096, 3000}, 256, 23480 - 1024 + 1, 256,
     23480 - 1024 + 256, 0, 1},
    {"several blocks queue in order", {100, 100, 100}, 250, 1, 250, 250, 0, 0},
};

struct Start {
    const char* name;
    std::uint64_t position;
    friend void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }
};

const Start starts[] = {
    {"zero", 0},
    {"near 2^32", (std::uint64_t(1) << 32) - 700},
    {"near 2^63", (std::uint64_t(1) << 63) - 700},
    {"across the 64-bit wrap", std::uint64_t(0) - 2500},
};

class RingBufferTable : public ::testing::TestWithParam<std::tuple<Case, Start>> {};

TEST_P(RingBufferTable, ReadsTheFramesTheRuleGives)
{
    const auto& [c, start] = GetParam();
    RingBuffer ring(start.position);
    Source source;
    std::uint64_t written = 0;
    for (std::uint32_t n : c.writes) {
        source.write(ring, n);
        written += n;
    }
    EXPECT_EQ(ring.writePosition(), start.position + written);
    const auto out = readFrom(ring, c.readFrames);
    for (std::uint32_t j = 0; j < c.readFrames; ++j) {
        if (j < c.framesRead) {
            ASSERT_EQ(out[0][j], float(c.firstFrame + j)) << "frame " << j;
            ASSERT_EQ(out[1][j], -float(c.firstFrame + j)) << "frame " << j;
        } else {
            ASSERT_EQ(out[0][j], 0.0f) << "frame " << j;
            ASSERT_EQ(out[1][j], 0.0f) << "frame " << j;
        }
    }
    EXPECT_EQ(ring.readPosition(), start.position + c.readerAfter);
    // The fill level after the read is exact whatever the counters' values.
    EXPECT_EQ(ring.writePosition() - ring.readPosition(), written - c.readerAfter);
    EXPECT_EQ(ring.shortReads(), c.shortReads);
    EXPECT_EQ(ring.skips(), c.skips);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingBufferTable, ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(starts)),
                         [](const auto& info) {
                             std::string n = std::string(std::get<0>(info.param).name) + "_from_" + std::get<1>(info.param).name;
                             for (auto& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(RingBuffer, LaterBuffersGetTheSecondChannelAndBuffersWithoutMemoryAreLeftAlone)
{
    RingBuffer ring;
    Source source;
    source.write(ring, 10);
    std::vector<float> a(10, 99), c(10, 99), d(10, 99);
    AudioBuffer buffers[4] = {{a.data(), 40}, {nullptr, 40}, {c.data(), 40}, {d.data(), 40}};
    AudioBufferList list{4, buffers};
    ring.read(&list, 10);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(a[j], float(j + 1));
        EXPECT_EQ(c[j], -float(j + 1));
        EXPECT_EQ(d[j], -float(j + 1));
    }
}

TEST(RingBuffer, NeverWritesPastABufferThatIsShorterThanAsked)
{
    RingBuffer ring;
    Source source;
    source.write(ring, 64);
    std::vector<float> left(16, 99), right(16, 99);
    std::vector<float> guard(8, 7);
    AudioBuffer buffers[2] = {{left.data(), 8 * 4}, {right.data(), 8 * 4}};
    AudioBufferList list{2, buffers};
    ring.read(&list, 32);
    EXPECT_EQ(left[7], 8.0f);
    EXPECT_EQ(left[8], 99.0f) << "only the buffer's own bytes are filled";
    EXPECT_EQ(right[8], 99.0f);
}

TEST(RingBuffer, AWriteWithOneBufferLeavesTheOtherChannelAsItWas)
{
    RingBuffer ring;
    std::vector<float> left(4, 0.5f);
    AudioBuffer one[1] = {{left.data(), 16}};
    AudioBufferList list{1, one};
    ring.write(&list, 4);
    const auto out = readFrom(ring, 4);
    EXPECT_EQ(out[0], std::vector<float>(4, 0.5f));
    EXPECT_EQ(out[1], std::vector<float>(4, 0.0f));
}

// A producer and a consumer on two threads, as the audio threads run them. The producer keeps
// within a lap of the consumer, so every read must be a run of consecutive frames, possibly
// after a skip and followed by silence, with both channels in step.
TEST(RingBuffer, TwoThreadsSeeConsistentFrames)
{
    RingBuffer ring((std::uint64_t(1) << 32) - 50000);
    const std::uint64_t total = 3'000'000;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};

    std::thread producer([&] {
        Source source;
        std::mt19937 random(7);
        std::uint64_t written = 0;
        while (written < total) {
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(1 + random() % 1500, total - written));
            // Stay within half the ring of the reader, so no frame is overwritten mid-read.
            while (ring.writePosition() + n - ring.readPosition() > RingBuffer::capacity / 2)
                std::this_thread::yield();
            source.write(ring, n);
            written += n;
        }
        done = true;
    });

    std::thread consumer([&] {
        std::mt19937 random(11);
        std::vector<float> left(4096), right(4096);
        while (!done.load() || ring.writePosition() != ring.readPosition()) {
            const std::uint32_t n = 1 + random() % 1200;
            AudioBuffer buffers[2] = {{left.data(), n * 4}, {right.data(), n * 4}};
            AudioBufferList list{2, buffers};
            ring.read(&list, n);
            bool silence = false;
            for (std::uint32_t j = 0; j < n; ++j) {
                if (left[j] != -right[j])
                    ++faults;
                if (left[j] == 0.0f) {
                    silence = true;
                    continue;
                }
                if (silence)
                    ++faults; // frames after silence within one read
                if (j > 0 && left[j - 1] != 0.0f && std::uint32_t(left[j]) != std::uint32_t(left[j - 1]) % (1u << 22) + 1)
                    ++faults;
            }
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(ring.writePosition(), (std::uint64_t(1) << 32) - 50000 + total);
}

// The steady reader, as the forwarding uses it: each cycle the writer writes one block and
// the reader reads one, on clocks that may differ a little.
std::vector<float> readSteadily(RingBuffer& ring, std::uint32_t frames)
{
    return readFrom(ring, frames, 2, true)[0];
}

TEST(RingBufferSteadily, StartsOnceTheTargetWaitsAndThenCopiesFramesUnchanged)
{
    RingBuffer ring;
    Source source;
    source.write(ring, 512);
    const auto first = readSteadily(ring, 512);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float s) { return s == 0.0f; })) << "below the target";
    EXPECT_EQ(ring.readPosition(), 0u) << "waiting consumes nothing";
    source.write(ring, 512);
    float expected = 1;
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto out = readSteadily(ring, 512);
        for (std::uint32_t j = 0; j < 512; ++j)
            ASSERT_EQ(out[j], expected++) << "cycle " << cycle << " frame " << j;
        source.write(ring, 512);
    }
    EXPECT_EQ(ring.steadyTarget(), 1024u) << "a block of each side";
    EXPECT_EQ(ring.shortReads(), 1u) << "only the read before the start";
    EXPECT_EQ(ring.skips(), 0u);
}

// After a pause the reader drops what waited from before it, waits for the target of new
// frames and goes on from the first of them, without counting the pause as a run dry.
TEST(RingBufferSteadily, ARestartDropsWhatWaitedAndStartsFromTheNewSound)
{
    RingBuffer ring;
    Source source;
    for (int cycle = 0; cycle < 20; ++cycle) {
        source.write(ring, 512);
        readSteadily(ring, 512);
    }
    source.write(ring, 512); // left over when both sides paused
    const std::uint64_t targetBefore = ring.steadyTarget();
    ring.restartAt(ring.writePosition());
    const float firstNew = float(source.next);
    source.write(ring, 512);
    const auto waiting = readSteadily(ring, 512);
    EXPECT_TRUE(std::all_of(waiting.begin(), waiting.end(), [](float s) { return s == 0.0f; })) << "below the target";
    source.write(ring, 512);
    float expected = firstNew;
    for (int cycle = 0; cycle < 50; ++cycle) {
        const auto out = readSteadily(ring, 512);
        for (std::uint32_t j = 0; j < 512; ++j)
            ASSERT_EQ(out[j], expected++) << "cycle " << cycle << " frame " << j;
        source.write(ring, 512);
    }
    EXPECT_EQ(ring.steadyTarget(), targetBefore) << "the pause added no margin";
    EXPECT_EQ(ring.skips(), 0u);
}

TEST(RingBufferSteadily, ADriftingWriterIsFollowedSmoothlyAtTheTarget)
{
    struct Drift {
        const char* name;
        std::vector<std::uint32_t> writes; // block sizes the writer cycles through
        std::uint32_t readFrames;
    };
    const Drift drifts[] = {
        {"a writer 0.2 % fast", {513}, 512},
        {"a writer 0.2 % slow", {511}, 512},
        {"uneven blocks on one clock", {256, 768}, 512},
        {"large reads of a fast writer", {1026}, 1024},
    };
    for (const auto& d : drifts) {
        SCOPED_TRACE(d.name);
        RingBuffer ring;
        Source source;
        // Started as the forwarding starts: the target waiting.
        std::size_t next = 0;
        const std::uint32_t largest = *std::max_element(d.writes.begin(), d.writes.end());
        while (ring.writePosition() < std::max<std::uint64_t>(RingBuffer::steadyLatency, largest + d.readFrames))
            source.write(ring, d.writes[next++ % d.writes.size()]);
        float previous = 0;
        std::uint64_t steps = 0;
        for (int cycle = 0; cycle < 2000; ++cycle) {
            const auto out = readSteadily(ring, d.readFrames);
            for (float s : out) {
                // Consecutive frames, or a fraction of a percent apart while adjusting; never a
                // jump (allowing for the float precision of interpolated frame numbers).
                if (previous > 0) {
                    ASSERT_NEAR(s - previous, 1.0, RingBuffer::maxAdjust + 4 * previous * FLT_EPSILON) << "cycle " << cycle;
                }
                previous = s;
            }
            if (ring.steadyStep() != 1.0)
                ++steps;
            source.write(ring, d.writes[next++ % d.writes.size()]);
        }
        const double level = double(ring.writePosition() - ring.readPosition());
        EXPECT_NEAR(level, double(ring.steadyTarget()), 2.0 * 1026) << "held near the target";
        EXPECT_EQ(ring.shortReads(), 0u);
        EXPECT_EQ(ring.skips(), 0u);
        if (d.writes.size() > 1)
            EXPECT_EQ(steps, 0u) << "one clock needs no adjusting";
        else
            EXPECT_GT(steps, 0u) << "the drift is taken up by adjusting";
    }
}

TEST(RingBufferSteadily, AfterRunningDryItWaitsForTheTargetAgainAndFarBehindItSkips)
{
    RingBuffer ring;
    Source source;
    source.write(ring, 512);
    source.write(ring, 512);
    EXPECT_EQ(readSteadily(ring, 512)[0], 1.0f);
    EXPECT_EQ(readSteadily(ring, 512)[0], 513.0f);
    const auto dry = readSteadily(ring, 512);
    EXPECT_TRUE(std::all_of(dry.begin(), dry.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(ring.shortReads(), 1u);
    source.write(ring, 512);
    const auto waiting = readSteadily(ring, 512);
    EXPECT_TRUE(std::all_of(waiting.begin(), waiting.end(), [](float s) { return s == 0.0f; })) << "below the target";
    EXPECT_EQ(ring.shortReads(), 2u);
    EXPECT_EQ(ring.steadyTarget(), 1024u + 256u) << "half a block more waits from now on";
    while (ring.writePosition() - ring.readPosition() < ring.steadyTarget())
        source.write(ring, 256);
    EXPECT_EQ(readSteadily(ring, 512)[0], 1025.0f) << "nothing written was skipped";

    for (int i = 0; i < 16; ++i)
        source.write(ring, 512);
    const auto behind = readSteadily(ring, 512);
    EXPECT_EQ(behind[0], float(ring.writePosition() - ring.steadyTarget() + 1));
    EXPECT_EQ(ring.skips(), 1u);
    EXPECT_EQ(ring.shortReads(), 2u);
}

} // namespace
} // namespace kov
