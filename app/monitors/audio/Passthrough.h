#pragma once

#include "app/monitors/audio/RingBuffer.h"
#include "platform/Audio.h"

#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

namespace kov {

// A forwarding call of the audio server failed with this status code (-1: there is no
// audio server to make streams with).
class PassthroughError : public std::exception {
public:
    explicit PassthroughError(int status);
    int status() const { return m_status; }
    // "status(code)", as it is shown to people.
    QString text() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_status;
    std::string m_what;
};

// Forwards what is played to one output device (the virtual device) to another (the
// monitor's own): a capture stream fills the ring from its callback and a playback stream
// drains it, each on its own audio thread. Built stopped; the owner starts the input, then
// the output. Destroying it stops both and releases everything.
class Passthrough {
public:
    static constexpr std::uint32_t maxFrames = 4096;

    // Throws PassthroughError with the status of the first call that fails; what was made
    // by then is released.
    Passthrough(Audio& audio, quint32 input, quint32 output);
    ~Passthrough();
    Passthrough(const Passthrough&) = delete;
    Passthrough& operator=(const Passthrough&) = delete;

    AudioStream* inputUnit() const { return m_inputUnit.get(); }
    // The server forwards on its own audio thread (the input unit runs it, the output unit
    // does nothing); the ring is then unused.
    bool forwardedByServer() const { return m_byServer; }
    AudioStream* outputUnit() const { return m_outputUnit.get(); }
    RingBuffer& ring() { return m_ring; }
    double sampleRate() const { return m_sampleRate; }
    // A muted device forwards silence, whatever the server captures from it.
    void setMuted(bool muted) { m_muted.store(muted, std::memory_order_relaxed); }
    bool muted() const { return m_muted.load(std::memory_order_relaxed); }

    // While nothing plays into the device, both streams are paused, so neither this process
    // nor the server runs a cycle for them. Zero on success, else the status of the call that
    // failed (the streams may then be half paused: the owner ends the forwarding).
    int rest();
    int resume();
    bool resting() const { return m_resting; }

    // The callbacks the streams run, public for tests that drive them by hand.
    static int inputCallback(void* context, quint32 frames);
    static int renderCallback(void* context, AudioBufferList* list, quint32 frames);

private:
    RingBuffer m_ring;
    // Made once: the captured block is copied here before it enters the ring.
    std::unique_ptr<float[]> m_inputMemory;
    AudioBuffer m_inputBuffers[RingBuffer::channels];
    AudioBufferList m_inputList;
    double m_sampleRate = 48000;
    std::unique_ptr<AudioStream> m_inputUnit;
    std::unique_ptr<AudioStream> m_outputUnit;
    // What the input callback renders from; set before the stream can run, and left as it
    // is while the stream is destroyed (a stream runs no callback once its destructor began).
    std::atomic<AudioStream*> m_input{nullptr};
    std::atomic<bool> m_muted{false};
    bool m_resting = false;
    bool m_byServer = false;
};

} // namespace kov
