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

    // The reader stopped: when it starts again it begins with what is written then.
    void stopReading() { readTime = -1; }
};

} // namespace kovantri::host
