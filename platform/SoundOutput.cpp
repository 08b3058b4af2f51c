/*
 * Lays the values asked for but not yet confirmed over what the audio server last reported, so
 * readers see a change before the server does. Setters write to Audio and record the request in
 * m_pending; serverChanged() drops each part once a report matches it, and a timer drops whatever
 * is left. follow() has to come first: until then current() is empty and the setters do nothing.
 */
#include "platform/SoundOutput.h"

#include "platform/Audio.h"

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

SoundTransport soundTransport(AudioTransport transport)
{
    switch (transport) {
    case AudioTransport::BuiltIn: return SoundTransport::BuiltIn;
    case AudioTransport::Hdmi: return SoundTransport::Hdmi;
    case AudioTransport::DisplayPort: return SoundTransport::DisplayPort;
    case AudioTransport::Usb: return SoundTransport::Usb;
    case AudioTransport::Bluetooth: return SoundTransport::Bluetooth;
    case AudioTransport::Virtual: return SoundTransport::Virtual;
    case AudioTransport::Unknown: break;
    }
    return SoundTransport::Unknown;
}

// A server keeps volumes in steps of 1/65536; anything closer counts as what was asked.
constexpr double kSameVolume = 1e-3;

} // namespace

AudioSoundOutput::AudioSoundOutput(Audio& audio, Clock& clock, QObject* parent)
    : SoundOutput(parent), m_audio(audio), m_clock(clock)
{
}

void AudioSoundOutput::follow()
{
    if (m_following)
        return;
    m_following = true;
    connect(&m_audio, &Audio::connectedChanged, this, &AudioSoundOutput::serverChanged);
    connect(&m_audio, &Audio::devicesChanged, this, &AudioSoundOutput::serverChanged);
    connect(&m_audio, &Audio::defaultOutputChanged, this, &AudioSoundOutput::serverChanged);
    // Volume reports can concern any device; those for outputs other than the default are dropped.
    connect(&m_audio, &Audio::volumeChanged, this, [this](quint32 device) {
        if (device == m_audio.defaultOutput())
            serverChanged();
    });
    // The server may have connected before the signals were hooked up, so listeners are told to
    // read now.
    if (m_audio.connected())
        emit changed();
}

std::optional<SoundOutputState> AudioSoundOutput::current() const
{
    if (!m_following || !m_audio.connected())
        return std::nullopt;
    const auto device = m_audio.defaultOutputDevice();
    if (!device)
        return std::nullopt;
    SoundOutputState state;
    // A monitor name of nothing but blanks counts as missing, and the device's own name is used.
    const QString monitor = device->monitorName.trimmed();
    state.name = monitor.isEmpty() ? device->name : monitor;
    state.transport = soundTransport(device->transport);
    state.volume = m_audio.volume(device->id).value_or(0);
    state.muted = m_audio.muted(device->id).value_or(false);
    // Values asked of an earlier default output must not show on the new one. With 0.50 reported
    // and 0.55 asked, a reader gets 0.55, so a next step of 0.05 asks for 0.60.
    if (m_pending && m_pending->device == device->id) {
        if (m_pending->volume)
            state.volume = *m_pending->volume;
        if (m_pending->muted)
            state.muted = *m_pending->muted;
    }
    return state;
}

std::optional<quint32> AudioSoundOutput::outputToChange() const
{
    if (!m_following || !m_audio.connected())
        return std::nullopt;
    return m_audio.defaultOutput();
}

void AudioSoundOutput::setVolume(double volume)
{
    const auto device = outputToChange();
    // std::max(0.0, NaN) yields 0.0, so a NaN let through here would silence the output.
    if (!device || !std::isfinite(volume))
        return;
    volume = std::max(0.0, volume);
    m_audio.setVolume(*device, volume);
    asked(*device).volume = volume;
}

void AudioSoundOutput::setMuted(bool muted)
{
    const auto device = outputToChange();
    if (!device)
        return;
    m_audio.setMuted(*device, muted);
    asked(*device).muted = muted;
}

AudioSoundOutput::Pending& AudioSoundOutput::asked(quint32 device)
{
    // Another device starts from nothing, while a volume and a mute asked of the same device are
    // held together.
    if (!m_pending || m_pending->device != device)
        m_pending = Pending{device, {}, {}};
    // A level the server never reports (one it clamps, a write it refused) must not stick.
    m_pendingEnds = m_clock.singleShot(pendingMs, [this] {
        if (!m_pending)
            return;
        m_pending.reset();
        emit changed();
    });
    return *m_pending;
}

void AudioSoundOutput::serverChanged()
{
    if (m_pending) {
        const auto device = m_audio.defaultOutput();
        // This also holds when there is no default output any more, so device has a value in the
        // other branch.
        if (device != m_pending->device) {
            m_pending.reset();
        } else {
            const auto volume = m_audio.volume(*device);
            // Asked 0.5 and told 32767/65536, the gap is about 0.000015 and the request is
            // settled; a late report of 0.45 leaves it standing.
            if (m_pending->volume && volume && std::abs(*volume - *m_pending->volume) < kSameVolume)
                m_pending->volume.reset();
            if (m_pending->muted && m_audio.muted(*device) == m_pending->muted)
                m_pending->muted.reset();
            if (!m_pending->volume && !m_pending->muted)
                m_pending.reset();
        }
        if (!m_pending)
            m_pendingEnds = {};
    }
    emit changed();
}

} // namespace kov
