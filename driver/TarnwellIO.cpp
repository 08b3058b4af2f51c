// The plug-in's audio path: starting and stopping I/O, the ring buffer both devices share as
// their loopback, the zero-timestamp clock and the I/O operations of each cycle.
#include "driver/TarnwellState.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarnwell {

std::atomic<Float32*> gRingBuffer{nullptr};
Float64 gDevice_HostTicksPerFrame = 0.0;
Float64 gDevice_AdjustedTicksPerFrame = 0.0;
UInt64 gDevice_NumberTimeStamps = 0;
UInt64 gDevice_AnchorHostTime = 0;
Float64 gDevice_PreviousTicks = 0.0;
std::atomic<Float64> lastOutputSampleTime{0.0};
std::atomic<bool> isBufferClear{false};

namespace {

// Where the clock's current speed began: the ticks and timestamp count then, and the speed.
Float64 g_segmentTicks = 0.0;
UInt64 g_segmentStamps = 0;
Float64 g_segmentTicksPerFrame = 0.0;

constexpr UInt32 kRingFrames = kDevice_RingBufferFrames;
constexpr UInt32 kRingFloats = kRingFrames * 2;
constexpr UInt32 kSlotMask = kRingFrames - 1;

UInt64& startCount(AudioObjectID device) { return device == kObjectID_Device ? gDevice_IOIsRunning : gDevice2_IOIsRunning; }

void clearFloats(Float32* data, size_t count) { std::memset(data, 0, count * sizeof(Float32)); }

// The adjustable clock's speed from the fixed one and the pitch; the caller holds the I/O mutex.
void adjustedLocked()
{
    const Float64 host = gDevice_HostTicksPerFrame;
    gDevice_AdjustedTicksPerFrame = host - (host / 100.0) * 2.0 * (Float64(gPitch_Adjust) - 0.5);
}

} // namespace

// The clock reads these under the I/O mutex alone, so they change under it too (always taken
// after the state mutex, never before).
void computeTicksPerFrame()
{
    UInt32 numerator, denominator;
    hostTimebase(numerator, denominator);
    std::lock_guard clock(gDevice_IOMutex);
    gDevice_HostTicksPerFrame = (Float64(denominator) / Float64(numerator)) * 1000000000.0 / gDevice_SampleRate;
    adjustedLocked();
}

void computeAdjustedTicksPerFrame()
{
    std::lock_guard clock(gDevice_IOMutex);
    adjustedLocked();
}

void resetIOState()
{
    delete[] gRingBuffer.exchange(nullptr);
    gDevice_HostTicksPerFrame = 0.0;
    gDevice_AdjustedTicksPerFrame = 0.0;
    gDevice_NumberTimeStamps = 0;
    gDevice_AnchorHostTime = 0;
    gDevice_PreviousTicks = 0.0;
    g_segmentTicks = 0.0;
    g_segmentStamps = 0;
    g_segmentTicksPerFrame = 0.0;
    lastOutputSampleTime = 0.0;
    isBufferClear = false;
}

OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32)
{
    if (!isDriver(driver) || !isDevice(device))
        return kAudioHardwareBadObjectError;
    std::lock_guard lock(gPlugIn_StateMutex);
    UInt64& count = startCount(device);
    if (count == UINT64_MAX)
        return kAudioHardwareIllegalOperationError;
    if (!gRingBuffer.load()) {
        // The first start after every device stopped: a new ring and a new clock.
        auto* ring = new (std::nothrow) Float32[kRingFloats]();
        if (!ring)
            return kAudioHardwareUnspecifiedError;
        {
            std::lock_guard clock(gDevice_IOMutex);
            gDevice_NumberTimeStamps = 0;
            gDevice_AnchorHostTime = hostTimeNow();
            gDevice_PreviousTicks = 0.0;
            g_segmentTicks = 0.0;
            g_segmentStamps = 0;
            g_segmentTicksPerFrame = 0.0;
        }
        gRingBuffer.store(ring);
    }
    ++count;
    return kAudioHardwareNoError;
}

OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32)
{
    if (!isDriver(driver) || !isDevice(device))
        return kAudioHardwareBadObjectError;
    std::lock_guard lock(gPlugIn_StateMutex);
    UInt64& count = startCount(device);
    if (count == 0)
        return kAudioHardwareIllegalOperationError;
    --count;
    if (gDevice_IOIsRunning == 0 && gDevice2_IOIsRunning == 0)
        delete[] gRingBuffer.exchange(nullptr);
    return kAudioHardwareNoError;
}

OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, Float64* outSampleTime,
                          UInt64* outHostTime, UInt64* outSeed)
{
    if (!isDriver(driver) || !isDevice(device))
        return kAudioHardwareBadObjectError;
    if (!outSampleTime || !outHostTime || !outSeed)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(gDevice_IOMutex);
    const UInt64 now = hostTimeNow();
    const Float64 ticksPerFrame = gClockSource_Value.load() == 1 ? gDevice_AdjustedTicksPerFrame : gDevice_HostTicksPerFrame;
    // Periods are counted from the last change of speed and multiplied out, not added one by
    // one: a sum of a million rounded periods drifts by hundreds of ticks a day.
    if (ticksPerFrame != g_segmentTicksPerFrame) {
        g_segmentTicksPerFrame = ticksPerFrame;
        g_segmentTicks = gDevice_PreviousTicks;
        g_segmentStamps = gDevice_NumberTimeStamps;
    }
    const Float64 next = g_segmentTicks
        + Float64(gDevice_NumberTimeStamps + 1 - g_segmentStamps) * (ticksPerFrame * Float64(kDevice_ZeroTimeStampPeriod));
    if (gDevice_AnchorHostTime + UInt64(next) <= now) {
        ++gDevice_NumberTimeStamps;
        gDevice_PreviousTicks = next;
    }
    *outSampleTime = Float64(gDevice_NumberTimeStamps) * Float64(kDevice_ZeroTimeStampPeriod);
    *outHostTime = UInt64(Float64(gDevice_AnchorHostTime) + gDevice_PreviousTicks);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32 operation,
                           Boolean* outWillDo, Boolean* outWillDoInPlace)
{
    if (!isDriver(driver) || !isDevice(device))
        return kAudioHardwareBadObjectError;
    const bool willDo =
        operation == kAudioServerPlugInIOOperationReadInput || operation == kAudioServerPlugInIOOperationWriteMix;
    if (outWillDo)
        *outWillDo = willDo;
    if (outWillDoInPlace)
        *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32, UInt32,
                          const AudioServerPlugInIOCycleInfo*)
{
    return isDriver(driver) && isDevice(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32, UInt32,
                        const AudioServerPlugInIOCycleInfo*)
{
    return isDriver(driver) && isDevice(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32,
                       UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer,
                       void*)
{
    if (!isDriver(driver) || !isDevice(device)
        || (stream != kObjectID_Stream_Input && stream != kObjectID_Stream_Output))
        return kAudioHardwareBadObjectError;
    const bool read = operation == kAudioServerPlugInIOOperationReadInput;
    if (!read && operation != kAudioServerPlugInIOOperationWriteMix)
        return kAudioHardwareNoError;
    if (!cycle || !mainBuffer)
        return kAudioHardwareIllegalOperationError;
    auto* buffer = static_cast<Float32*>(mainBuffer);
    Float32* ring = gRingBuffer.load(std::memory_order_acquire);
    if (!ring) {
        // No I/O running: nothing to store, silence to read.
        if (read)
            clearFloats(buffer, size_t(frames) * 2);
        return kAudioHardwareNoError;
    }
    // A block longer than the ring would wrap onto itself.
    if (frames > kRingFrames)
        return kAudioHardwareIllegalOperationError;

    const Float64 sampleTime = read ? cycle->mInputTime.mSampleTime : cycle->mOutputTime.mSampleTime;
    // Through a signed integer, so a time before 0 still lands in its slot.
    const UInt32 slot = UInt32(UInt64(int64_t(sampleTime)) & kSlotMask);
    const UInt32 first = std::min(frames, kRingFrames - slot);
    const UInt32 second = frames - first;

    if (!read) {
        if (cycle->mCurrentTime.mSampleTime > cycle->mOutputTime.mSampleTime + frames)
            return kAudioHardwareUnspecifiedError;
        std::memcpy(ring + size_t(slot) * 2, buffer, size_t(first) * 8);
        std::memcpy(ring, buffer + size_t(first) * 2, size_t(second) * 8);
        lastOutputSampleTime.store(sampleTime + frames, std::memory_order_release);
        isBufferClear.store(true, std::memory_order_relaxed);
        return kAudioHardwareNoError;
    }

    if (gMute_Master_Value.load(std::memory_order_relaxed)) {
        // Muted: silence, and what was played meanwhile never comes out after the unmute.
        clearFloats(buffer, size_t(frames) * 2);
        if (isBufferClear.load(std::memory_order_relaxed)) {
            clearFloats(ring, kRingFloats);
            isBufferClear.store(false, std::memory_order_relaxed);
        }
        return kAudioHardwareNoError;
    }
    // The frames of the block the ring holds: written already (before the end of the latest
    // write) and not overwritten by a later turn. The others read as silence, and the ring is
    // left alone: a read that runs ahead of the writer must not wipe blocks not yet read.
    const Float64 end = lastOutputSampleTime.load(std::memory_order_acquire);
    const auto clampFrames = [frames](Float64 n) { return UInt32(std::clamp(n, 0.0, Float64(frames))); };
    const UInt32 written = clampFrames(end - sampleTime);
    const UInt32 overwritten = clampFrames(end - Float64(kRingFrames) - sampleTime);
    std::memcpy(buffer, ring + size_t(slot) * 2, size_t(first) * 8);
    std::memcpy(buffer + size_t(first) * 2, ring, size_t(second) * 8);
    clearFloats(buffer + size_t(written) * 2, size_t(frames - written) * 2);
    clearFloats(buffer, size_t(std::min(overwritten, written)) * 2);
    return kAudioHardwareNoError;
}

} // namespace tarnwell
