#include "app/monitors/audio/RingBuffer.h"

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

// How many samples of `frames` fit into a buffer of that many bytes.
std::uint32_t fitting(const AudioBuffer& b, std::uint32_t frames)
{
    return std::min<std::uint32_t>(frames, b.byteSize / sizeof(float));
}

} // namespace

RingBuffer::RingBuffer(std::uint64_t start) : m_writePos(start), m_readPos(start)
{
    for (auto& channel : m_storage)
        channel.assign(capacity, 0.0f);
}

void RingBuffer::write(const AudioBufferList* list, std::uint32_t frames)
{
    const std::uint64_t w = m_writePos.load(std::memory_order_relaxed);
    if (list) {
        for (std::uint32_t c = 0; c < std::min<std::uint32_t>(list->count, channels); ++c) {
            const AudioBuffer& b = list->buffers[c];
            if (!b.data)
                continue;
            const std::uint32_t n = fitting(b, frames);
            float* out = m_storage[c].data();
            for (std::uint32_t i = 0; i < n; ++i)
                std::atomic_ref<float>(out[(w + i) % capacity]).store(b.data[i], std::memory_order_relaxed);
        }
    }
    if (frames > m_largestWrite.load(std::memory_order_relaxed))
        m_largestWrite.store(frames, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_writePos.store(w + frames, std::memory_order_release);
}

void RingBuffer::read(AudioBufferList* list, std::uint32_t frames)
{
    const std::uint64_t w = m_writePos.load(std::memory_order_acquire);
    std::uint64_t r = m_readPos.load(std::memory_order_relaxed);
    const std::uint64_t available = w - r;
    std::uint64_t count = 0;
    if (available > resyncThreshold) {
        r = w - targetLatency;
        count = std::min<std::uint64_t>(frames, targetLatency);
        m_skips.fetch_add(1, std::memory_order_relaxed);
    } else {
        count = std::min<std::uint64_t>(available, frames);
    }
    if (count < frames)
        m_shortReads.fetch_add(1, std::memory_order_relaxed);
    if (list) {
        for (std::uint32_t b = 0; b < list->count; ++b) {
            AudioBuffer& buffer = list->buffers[b];
            if (!buffer.data)
                continue;
            float* in = m_storage[std::min<std::uint32_t>(b, 1)].data();
            const std::uint32_t n = fitting(buffer, frames);
            const std::uint32_t copied = std::uint32_t(std::min<std::uint64_t>(count, n));
            for (std::uint32_t j = 0; j < copied; ++j)
                buffer.data[j] = std::atomic_ref<float>(in[(r + j) % capacity]).load(std::memory_order_relaxed);
            std::fill(buffer.data + copied, buffer.data + n, 0.0f);
        }
    }
    m_readPos.store(r + count, std::memory_order_release);
}

void RingBuffer::restartAt(std::uint64_t position)
{
    m_restartPosition.store(position, std::memory_order_relaxed);
    m_restart.store(true, std::memory_order_release);
}

void RingBuffer::readSteadily(AudioBufferList* list, std::uint32_t frames)
{
    const std::uint64_t w = m_writePos.load(std::memory_order_acquire);
    std::uint64_t r = m_readPos.load(std::memory_order_relaxed);
    if (m_restart.exchange(false, std::memory_order_acquire)) {
        // What waited from before the pause is old; the sound after it starts like a new one.
        const std::uint64_t at = m_restartPosition.load(std::memory_order_relaxed);
        if (at - r <= w - r)
            r = at;
        m_filling = true;
        m_adjusting = false;
        m_phase = 0;
    }
    // The blocks of both sides must fit in what waits. A reader that is filling its own
    // buffer asks for all of it at once, a size it never asks for again: while filling, a read
    // counts for no more than a written block.
    const std::uint32_t largestWrite = m_largestWrite.load(std::memory_order_relaxed);
    if (!m_filling)
        m_largestRead = std::max(m_largestRead, frames);
    const std::uint32_t reads = m_filling ? std::max(m_largestRead, std::min(frames, largestWrite)) : m_largestRead;
    const std::uint64_t target = std::max<std::uint64_t>(steadyLatency, std::uint64_t(largestWrite) + reads) + m_margin;
    m_target.store(target, std::memory_order_relaxed);
    std::uint64_t available = w - r;

    // Far behind (the reader stalled, or the writer lapped it): the old frames are gone.
    if (available > std::max<std::uint64_t>(resyncThreshold, 2 * target)) {
        r = w - target;
        available = target;
        m_phase = 0;
        m_level = double(target);
        m_adjusting = false;
        m_filling = false;
        m_skips.fetch_add(1, std::memory_order_relaxed);
    }
    if (m_filling && available >= target) {
        m_filling = false;
        m_level = double(available);
        m_settling = 0;
    }

    // The fill level, averaged over about a third of a second at 48 kHz. The blocks of the two
    // sides make it swing around the target, which the average smooths out; a level that stays
    // half a block off is drift.
    double step = 1.0;
    double landing = -1;
    if (!m_filling) {
        const double weight = std::min(1.0, double(frames) / 16384.0);
        m_level += (double(available) - m_level) * weight;
        // Where the level settles depends on how the two sides' blocks fall against each other:
        // the average of the first moments after a start is what is held from then on.
        if (m_settling < settlingFrames) {
            m_settling += frames;
            m_setpoint = std::max(m_level, double(target));
        }
        const double error = m_settling < settlingFrames ? 0.0 : m_level - std::max(m_setpoint, double(target));
        const double band = double(std::max<std::uint32_t>(m_largestRead, m_largestWrite.load(std::memory_order_relaxed))) / 2;
        if (!m_adjusting && std::abs(error) > band) {
            m_adjusting = true;
        } else if (m_adjusting && std::abs(error) < band / 4) {
            // Back on target: this block ends on a whole frame (its step differs from 1 by at
            // most half a frame over the block), and frames are copied unchanged from there.
            landing = std::round(m_phase + double(frames));
            step = (landing - m_phase) / double(frames);
        }
        if (m_adjusting && landing < 0)
            step = 1.0 + std::clamp(error / double(target) * maxAdjust * 2, -maxAdjust, maxAdjust);
    }
    m_stepSeen.store(step, std::memory_order_relaxed);

    // How many output frames the ring can give, and how many ring frames they take.
    std::uint32_t played = 0;
    std::uint64_t taken = 0;
    if (!m_filling) {
        if (step == 1.0 && m_phase == 0) {
            played = std::uint32_t(std::min<std::uint64_t>(frames, available));
            taken = played;
        } else {
            // Frame j is interpolated between ring frames floor(p) and floor(p) + 1, p = phase + j × step.
            const double room = double(available) - 1.0 - m_phase;
            played = room <= 0 ? 0 : std::uint32_t(std::min<double>(frames, std::floor(room / step) + 1.0));
            played = std::min(played, frames);
            taken = landing >= 0 && played == frames ? std::uint64_t(landing)
                                                     : std::uint64_t(std::floor(m_phase + double(played) * step));
        }
    }
    if (played < frames) {
        m_shortReads.fetch_add(1, std::memory_order_relaxed);
        // Ran dry: wait for the target again rather than stutter through every block, and keep
        // more waiting from now on, as the two sides are less regular than their blocks say.
        if (!m_filling) {
            m_margin = std::min<std::uint64_t>(m_margin + std::max<std::uint32_t>(m_largestRead, largestWrite) / 2, maxMargin);
            m_filling = true;
            m_adjusting = false;
            m_phase = 0;
        }
    }

    if (list) {
        for (std::uint32_t b = 0; b < list->count; ++b) {
            AudioBuffer& buffer = list->buffers[b];
            if (!buffer.data)
                continue;
            float* in = m_storage[std::min<std::uint32_t>(b, 1)].data();
            const auto at = [&](std::uint64_t i) { return std::atomic_ref<float>(in[i % capacity]).load(std::memory_order_relaxed); };
            const std::uint32_t n = fitting(buffer, frames);
            const std::uint32_t copied = std::min(played, n);
            if (step == 1.0 && m_phase == 0) {
                for (std::uint32_t j = 0; j < copied; ++j)
                    buffer.data[j] = at(r + j);
            } else {
                for (std::uint32_t j = 0; j < copied; ++j) {
                    const double p = m_phase + double(j) * step;
                    const double whole = std::floor(p);
                    const float frac = float(p - whole);
                    const std::uint64_t i = r + std::uint64_t(whole);
                    const float a = at(i);
                    buffer.data[j] = frac == 0.0f ? a : a + (at(i + 1) - a) * frac;
                }
            }
            std::fill(buffer.data + copied, buffer.data + n, 0.0f);
        }
    }
    if (landing >= 0 && !m_filling) {
        m_adjusting = false;
        m_phase = 0;
    } else if (!(step == 1.0 && m_phase == 0) && played > 0 && !m_filling) {
        m_phase = std::max(0.0, m_phase + double(played) * step - double(taken));
    }
    m_readPos.store(r + taken, std::memory_order_release);
}

} // namespace kov
