#pragma once

#include "platform/Audio.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kov {

// A lock-free stereo ring of 32-bit float samples between one producer and one consumer on
// two real-time threads. The writer never waits for the reader: frames it overwrites before
// they were read are lost. A reader that falls more than `resyncThreshold` frames behind
// jumps to `targetLatency` frames behind the writer.
//
// Positions are running 64-bit frame counters (the slot is the counter modulo the capacity),
// so the fill level is always writer minus reader and no wrap-around can corrupt it.
class RingBuffer {
public:
    static constexpr std::uint64_t capacity = 16384;
    static constexpr int channels = 2;
    static constexpr std::uint64_t targetLatency = 1024;
    static constexpr std::uint64_t resyncThreshold = 4096;

    // `start`: where both counters begin (tests start them near an overflow).
    explicit RingBuffer(std::uint64_t start = 0);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Producer: channel 0 from the list's first buffer, channel 1 from its second.
    void write(const AudioBufferList* list, std::uint32_t frames);
    // Consumer: fills `frames` samples of every buffer of the list that has memory (buffer 0
    // gets channel 0, the others channel 1); what the ring does not hold is silence.
    void read(AudioBufferList* list, std::uint32_t frames);
    // Consumer on another device's clock, reading as read() does but holding a steady
    // latency: it starts (and starts again after the ring ran dry) once the target is
    // waiting, and when the fill level strays from where it settled after the start it takes up to
    // `maxAdjust` more or fewer frames than it plays (interpolated), until the level is back.
    // Within the band it copies frames unchanged. The target is the larger of steadyLatency
    // and the largest blocks written and read so far together, and half a block more each
    // time the ring ran dry (up to maxMargin).
    void readSteadily(AudioBufferList* list, std::uint32_t frames);

    // Any thread, while the forwarding rests: the steady reader's next read drops what was
    // written before `position` and starts afresh (waiting for its target again) from there,
    // without counting the pause as a run dry.
    void restartAt(std::uint64_t position);

    static constexpr double maxAdjust = 0.005;
    static constexpr std::uint64_t steadyLatency = 512;
    static constexpr std::uint64_t maxMargin = 2048;
    // Frames read after a start whose fill level becomes the level held.
    static constexpr std::uint64_t settlingFrames = 24000;
    // The frames the steady reader keeps waiting now; 0 before the first read.
    std::uint64_t steadyTarget() const { return m_target.load(std::memory_order_relaxed); }
    // How many frames per played frame the steady reader took at its last read (1: unchanged).
    double steadyStep() const { return m_stepSeen.load(std::memory_order_relaxed); }

    std::uint64_t writePosition() const { return m_writePos.load(std::memory_order_acquire); }
    std::uint64_t readPosition() const { return m_readPos.load(std::memory_order_acquire); }
    // Reads that found fewer frames than asked for and played silence for the rest, and reads
    // that skipped ahead; for measuring how smooth the forwarding runs.
    std::uint64_t shortReads() const { return m_shortReads.load(std::memory_order_relaxed); }
    std::uint64_t skips() const { return m_skips.load(std::memory_order_relaxed); }

private:
    // Samples are written and read through relaxed atomic views: the overwrite of unread
    // frames is by design, and must not be undefined behaviour.
    std::vector<float> m_storage[channels];
    std::atomic<std::uint64_t> m_writePos;
    std::atomic<std::uint64_t> m_readPos;
    std::atomic<std::uint64_t> m_shortReads{0};
    std::atomic<std::uint64_t> m_skips{0};

    // The producer's largest block, for the steady reader's target.
    std::atomic<std::uint32_t> m_largestWrite{0};
    // The steady reader's own state (consumer thread only, but for what it shows).
    std::uint32_t m_largestRead = 0;
    bool m_filling = true;
    std::uint64_t m_margin = 0;
    std::uint64_t m_settling = 0;
    double m_setpoint = 0;
    bool m_adjusting = false;
    double m_phase = 0;
    double m_level = 0;
    std::atomic<std::uint64_t> m_target{0};
    std::atomic<double> m_stepSeen{1.0};
    std::atomic<std::uint64_t> m_restartPosition{0};
    std::atomic<bool> m_restart{false};
};

} // namespace kov
