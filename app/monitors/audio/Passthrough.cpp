#include "app/monitors/audio/Passthrough.h"

#include <algorithm>

namespace kov {

namespace {

// The output unit of a forwarding the server runs itself: there is nothing to play.
class NoStream final : public AudioStream {
public:
    int start() override { return 0; }
    int stop() override { return 0; }
    int render(AudioBufferList*, quint32) override { return 0; }
};

} // namespace

PassthroughError::PassthroughError(int status)
    : m_status(status), m_what("status(" + std::to_string(status) + ")")
{
}

QString PassthroughError::text() const { return QString::fromStdString(m_what); }

Passthrough::Passthrough(Audio& audio, quint32 input, quint32 output)
    : m_inputMemory(new float[std::size_t(maxFrames) * RingBuffer::channels]())
{
    for (int c = 0; c < RingBuffer::channels; ++c)
        m_inputBuffers[c] = AudioBuffer{m_inputMemory.get() + std::size_t(c) * maxFrames, maxFrames * sizeof(float)};
    m_inputList = AudioBufferList{RingBuffer::channels, m_inputBuffers};

    // Both sides run at the monitor's rate; a device whose rate is unknown counts as 48 kHz.
    const auto monitor = audio.device(output);
    m_sampleRate = monitor && monitor->sampleRate > 0 ? monitor->sampleRate : 48000.0;
    audio.setSampleRate(input, m_sampleRate);

    // Where the server can forward on its own audio thread, it does: no client thread (and
    // no scheduling of this process) stands between the device and the monitor.
    if (auto byServer = audio.openServerForwarding(input, output)) {
        m_inputUnit = std::move(byServer);
        m_outputUnit = std::make_unique<NoStream>();
        m_byServer = true;
        return;
    }

    AudioStreamSetup in;
    in.device = input;
    in.sampleRate = m_sampleRate;
    in.context = this;
    in.input = &Passthrough::inputCallback;
    AudioStreamResult made = audio.openCapture(in);
    if (!made.stream)
        throw PassthroughError(made.status);
    m_inputUnit = std::move(made.stream);
    m_input.store(m_inputUnit.get(), std::memory_order_release);

    AudioStreamSetup out;
    out.device = output;
    out.sampleRate = m_sampleRate;
    out.context = this;
    out.render = &Passthrough::renderCallback;
    made = audio.openPlayback(out);
    if (!made.stream)
        throw PassthroughError(made.status); // the capture stream goes with this half-made object
    m_outputUnit = std::move(made.stream);
}

Passthrough::~Passthrough()
{
    // The output first: it reads the ring the input fills. Destroying a stream stops it
    // without waiting for the server to answer, so a server that hangs cannot hold this up.
    m_outputUnit.reset();
    m_inputUnit.reset();
}

int Passthrough::rest()
{
    if (m_resting)
        return 0;
    // The output first, as at the end: it reads what the input writes.
    if (const int status = m_outputUnit->stop())
        return status;
    if (const int status = m_inputUnit->stop())
        return status;
    m_resting = true;
    return 0;
}

int Passthrough::resume()
{
    if (!m_resting)
        return 0;
    // What is left in the ring is from before the pause (the input is still paused, so
    // nothing moves it): the next sound starts afresh.
    m_ring.restartAt(m_ring.writePosition());
    // The input first, so the start of the sound is in the ring when the output asks.
    if (const int status = m_inputUnit->start())
        return status;
    if (const int status = m_outputUnit->start())
        return status;
    m_resting = false;
    return 0;
}

int Passthrough::inputCallback(void* context, quint32 frames)
{
    auto* self = static_cast<Passthrough*>(context);
    // A block larger than the buffers is dropped rather than cut.
    AudioStream* unit = self->m_input.load(std::memory_order_acquire);
    if (frames > maxFrames || !unit)
        return 0;
    for (auto& b : self->m_inputBuffers)
        b.byteSize = frames * sizeof(float);
    if (const int status = unit->render(&self->m_inputList, frames))
        return status;
    self->m_ring.write(&self->m_inputList, frames);
    return 0;
}

int Passthrough::renderCallback(void* context, AudioBufferList* list, quint32 frames)
{
    auto* self = static_cast<Passthrough*>(context);
    if (!list)
        return 0;
    self->m_ring.readSteadily(list, frames);
    if (self->m_muted.load(std::memory_order_relaxed)) {
        // Read all the same, so unmuting goes on with what is played then, not before.
        for (quint32 b = 0; b < list->count; ++b) {
            AudioBuffer& buffer = list->buffers[b];
            if (buffer.data)
                std::fill(buffer.data, buffer.data + std::min<quint32>(frames, buffer.byteSize / sizeof(float)), 0.0f);
        }
    }
    return 0;
}

} // namespace kov
