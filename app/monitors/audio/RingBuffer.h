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
};

} // namespace kov
