#pragma once

#include "platform/linux/Internal.h"

#include "platform/SoundOutput.h"

#include <QMutex>

#include <memory>

namespace kov {

// The default sound output through libpulse, which PulseAudio and PipeWire's pulse server
// both speak. A thread of libpulse's own follows the server's events (never polling) and
// keeps a copy of the default output's state that current() reads without waiting. The
// monitor an HDMI or DisplayPort output plays on is the name its display reported (ELD),
// which the server keeps on the card's port. A server that goes away is looked for again
// every few seconds; none is ever started for us.
class LinuxSoundOutput final : public SoundOutput {
    Q_OBJECT
public:
    explicit LinuxSoundOutput(QObject* parent = nullptr);
    ~LinuxSoundOutput() override;

    void follow() override;
    std::optional<SoundOutputState> current() const override;
    void setVolume(double volume) override;
    void setMuted(bool muted) override;

    struct Pulse;

private:
    friend struct Pulse;
    // From the pulse thread.
    void publish(std::optional<SoundOutputState> state);

    std::unique_ptr<Pulse> d;
    mutable QMutex m_mutex;
    std::optional<SoundOutputState> m_state;
};

} // namespace kov
