#pragma once
// What the host does each I/O cycle, apart from PipeWire: where in sample time a block is
// written and read, taken from the plug-in's zero timestamps. Kept free of PipeWire so the
// test host runs the same arithmetic.

#include "driver/AudioServerPlugIn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kovantri::host {

// The sample-time cursors of one plug-in. The graph calls the sink and the source of a device
// once per cycle each, in either order, on one thread (a busy graph may skip either's turn, or
// whole cycles). The writer's blocks follow one another whatever the clock does; the reader
// takes what was written in order, never skips a frame it could still read, and never reads
// a frame before it is written: one that is not there yet comes as silence and is read later.
struct IoCursors {
    // How far the reader may fall behind before it gives up what it missed (well inside the
    // plug-in's ring, so what it reads has not been overwritten).
    static constexpr double maxBehind = 16384;

    // Sample time of the next block to write; negative before the first.
    double writeTime = -1;
    // Sample time of the next frame to read; negative until the reader starts.
    double readTime = -1;

    // The sample time "now" from the latest zero timestamp (sampleTime, hostTime) and the
    // host clock, at ticksPerFrame host ticks a frame.
    static double currentTime(double zeroSample, uint64_t zeroHost, uint64_t now, double ticksPerFrame)
    {
        const double since = now >= zeroHost ? double(now - zeroHost) : -double(zeroHost - now);
        return zeroSample + since / ticksPerFrame;
    }

    // The cycle information of a write of `frames` at sample time `now`. The clock places only
    // the first block: the next ones follow it, so a cycle that runs late, or a cycle the graph
    // skipped on a busy machine, is neither a gap nor a jump in what is read back.
    AudioServerPlugInIOCycleInfo write(double now, uint32_t frames)
    {
        if (writeTime < 0)
            writeTime = std::floor(now);
        AudioServerPlugInIOCycleInfo info{};
        info.mNominalIOBufferFrameSize = frames;
        info.mCurrentTime.mSampleTime = writeTime;
        info.mOutputTime.mSampleTime = writeTime;
        writeTime += frames;
        return info;
    }

    // The cycle information of a read of `frames`: from where the last read ended, as far as
    // the writer has come. Starting, the reader begins with the latest block written (that of
    // this cycle, when the sink ran first), not with older sound; while it is ahead of the
    // writer (the source ran first in a cycle, or the sink missed its turn) it hears silence
    // and waits there, which sets it one block behind, where the order no longer matters.
    // A reader that starts `slack` frames further back has that much sound in hand when the
    // writer is late.
    AudioServerPlugInIOCycleInfo read(double now, uint32_t frames, double slack = 0)
    {
        AudioServerPlugInIOCycleInfo info{};
        info.mNominalIOBufferFrameSize = frames;
        info.mCurrentTime.mSampleTime = now;
        if (writeTime < 0) {
            // Nothing written yet: a time the plug-in holds nothing for.
            info.mInputTime.mSampleTime = std::max(0.0, std::floor(now));
            return info;
        }
        if (readTime < 0 || readTime > writeTime || writeTime - readTime > maxBehind)
            readTime = std::max(0.0, writeTime - frames - slack);
        info.mInputTime.mSampleTime = readTime;
        readTime += std::min<double>(frames, writeTime - readTime);
        return info;
    }

    // The cycle information of the source's read of about `nominal` frames (at most `most`),
    // in order from where the last read ended; `frames` gets how many. The reader keeps
    // `margin` frames written and not read in hand, so a sink block that comes late still
    // leaves it a whole block to give. Its blocks are a little shorter while it has less in
    // hand (the writer stayed behind), and a little longer while it has more (it missed a
    // turn), by an eighth of a block at most: whoever records the input gets every frame,
    // once, unchanged, a little later or earlier, and never silence in place of sound.
    AudioServerPlugInIOCycleInfo readWritten(double now, uint32_t nominal, uint32_t most, double margin,
                                             uint32_t& frames)
    {
        AudioServerPlugInIOCycleInfo info{};
        info.mNominalIOBufferFrameSize = nominal;
        info.mCurrentTime.mSampleTime = now;
        frames = 0;
        if (writeTime < 0) {
            info.mInputTime.mSampleTime = std::max(0.0, std::floor(now));
            return info;
        }
        if (readTime < 0 || readTime > writeTime || writeTime - readTime > maxBehind)
            readTime = std::max(0.0, writeTime - nominal - margin);
        const double available = writeTime - readTime;
        const double give = std::floor(double(nominal) / 8);
        const double wanted = std::clamp(available - margin, double(nominal) - give, double(nominal) + give);
        frames = uint32_t(std::clamp(wanted, 0.0, std::min<double>(available, most)));
        info.mInputTime.mSampleTime = readTime;
        readTime += frames;
        return info;
    }

    // The reader stopped: when it starts again it begins with what is written then.
    void stopReading() { readTime = -1; }
};

// The forwarding's reader: it plays into a device that takes a whole block every cycle, so it
// keeps `slack` frames in hand behind the writer, and a sink block that comes late (made up
// cycles later) is played from them. The writer may also stay behind for good (its player
// had nothing for a while) or get ahead (the forwarding missed a turn): then the reader takes
// a few frames fewer or more than it plays each cycle, interpolated, until the margin is back
// (a two-hundredth of the rate at most, so nothing is heard of it); in its band it copies the
// frames as they are. Where the margin is gone all the same, it plays silence once and waits
// until the margin is there again, rather than run dry cycle after cycle.
struct SteadyReader {
    // How far the writer may run ahead before the reader gives up what it missed.
    static constexpr double maxBehind = IoCursors::maxBehind;
    // The most frames a cycle takes more or fewer than it plays, as a fraction of the block.
    static constexpr double maxAdjust = 0.005;

    // Sample time of the next frame to read; negative until the reader starts.
    double readTime = -1;
    // How far behind the writer it has been lately, before its read (an average over some
    // cycles, so one late block does not move the rate).
    double level = 0;
    bool adjusting = false;
    // It waits for its margin: starting, or after it ran dry.
    bool filling = false;
    bool ranDry = false;

    struct Plan {
        double from = 0;       // the first frame read
        uint32_t consumed = 0; // the frames this cycle takes (0: it plays silence)
        uint32_t read = 0;     // the frames it reads for that (one more while interpolating)
        bool whole = true;     // what it plays was all written
        bool restarted = false; // it started again, away from where it was
    };

    // The plan of a cycle that plays `frames` while the writer has come to `writeTime`.
    Plan plan(double writeTime, uint32_t frames, double slack)
    {
        Plan p;
        const double target = double(frames) + slack;
        if (writeTime < 0)
            return p; // nothing played yet: silence, and no break in anything
        if (readTime < 0 || readTime > writeTime || writeTime - readTime > maxBehind) {
            p.restarted = readTime >= 0;
            readTime = std::max(0.0, writeTime - target);
            level = target;
            adjusting = false;
            // So early that the margin is not written yet: it waits for it, which breaks nothing.
            filling = writeTime - readTime < target;
            ranDry = false;
        }
        const double behind = writeTime - readTime;
        if (filling) {
            if (behind < target) {
                p.whole = !ranDry;
                return p;
            }
            filling = false;
            level = behind;
        }
        level += (behind - level) / 64.0;
        const double off = level - target;
        if (std::abs(off) > double(frames) / 2)
            adjusting = true;
        else if (std::abs(off) < double(frames) / 8)
            adjusting = false;
        const uint32_t step = std::max<uint32_t>(1, uint32_t(std::lround(double(frames) * maxAdjust)));
        p.consumed = frames;
        if (adjusting)
            p.consumed = off < 0 ? frames - std::min(step, frames - 1) : frames + step;
        p.read = p.consumed == frames ? frames : p.consumed + 1;
        p.from = readTime;
        if (behind < p.read) {
            // Dry: what there is, then silence, and a wait for the margin.
            p.whole = false;
            p.consumed = p.read = uint32_t(std::max(0.0, behind));
            filling = ranDry = true;
        }
        readTime += p.consumed;
        return p;
    }

    void stopReading() { readTime = -1; }
};

// Plays `frames` stereo frames from `in`, which holds `consumed` of them and one more (read
// by plan), spread evenly: linear interpolation between neighbours.
inline void stretch(const float* in, uint32_t consumed, float* out, uint32_t frames)
{
    const double step = double(consumed) / double(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double at = double(i) * step;
        const uint32_t k = uint32_t(at);
        const float f = float(at - double(k));
        for (int c = 0; c < 2; ++c)
            out[2 * i + c] = in[2 * k + c] + (in[2 * (k + 1) + c] - in[2 * k + c]) * f;
    }
}

} // namespace kovantri::host
