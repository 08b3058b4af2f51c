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
// once per cycle each, in either order, on one thread: a block is read one block after it
// was written, so the order does not matter.
struct IoCursors {
    // Sample time of the next block to write; negative before the first.
    double writeTime = -1;
    double readTime = -1;

    // The sample time "now" from the latest zero timestamp (sampleTime, hostTime) and the
    // host clock, at ticksPerFrame host ticks a frame.
    static double currentTime(double zeroSample, uint64_t zeroHost, uint64_t now, double ticksPerFrame)
    {
        const double since = now >= zeroHost ? double(now - zeroHost) : -double(zeroHost - now);
        return zeroSample + since / ticksPerFrame;
    }

    // The cycle information of a write of `frames` at sample time `now`. The graph's cycles
    // are the time of the write: the cursor follows the blocks written and is set to the
    // clock again only when the two have drifted apart by more than a few blocks (or at the
    // start), so a cycle that runs late on a busy machine is not a gap in the audio.
    AudioServerPlugInIOCycleInfo write(double now, uint32_t frames)
    {
        const double slack = 8.0 * std::max<uint32_t>(frames, 256);
        if (writeTime < 0 || std::fabs(writeTime - now) > slack)
            writeTime = std::floor(now);
        AudioServerPlugInIOCycleInfo info{};
        info.mNominalIOBufferFrameSize = frames;
        info.mCurrentTime.mSampleTime = writeTime;
        info.mOutputTime.mSampleTime = writeTime;
        writeTime += frames;
        return info;
    }

    // The cycle information of a read of `frames`: one block behind the end of what was
    // written, so the block of this cycle may be written before or after it.
    AudioServerPlugInIOCycleInfo read(double now, uint32_t frames)
    {
        AudioServerPlugInIOCycleInfo info{};
        info.mNominalIOBufferFrameSize = frames;
        info.mCurrentTime.mSampleTime = now;
        if (writeTime >= 0) {
            const double newest = writeTime - frames; // the latest block that is surely written
            if (readTime < 0 || readTime > newest || readTime < newest - 4.0 * frames)
                readTime = std::max(0.0, newest - frames);
        }
        info.mInputTime.mSampleTime = readTime < 0 ? 0 : readTime;
        if (readTime >= 0)
            readTime += frames;
        return info;
    }
};

} // namespace kovantri::host
