#include "app/monitors/audio/RingBuffer.h"

#include <algorithm>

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

} // namespace kov
