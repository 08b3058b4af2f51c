#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kov {

class Audio;

// How a sound output reaches its speakers, as far as the app cares.
enum class SoundTransport { Unknown, BuiltIn, Usb, Bluetooth, Hdmi, DisplayPort, Virtual };

// The desktop's default sound output as it stands.
struct SoundOutputState {
    // The device's name as people know it: the name of the monitor an HDMI or DisplayPort
    // output plays on when the display told it, else the desktop's description of the device.
    QString name;
    SoundTransport transport = SoundTransport::Unknown;
    // 0 to 1 (the device's normal full level); may be above 1 where the desktop amplifies.
    double volume = 0;
    bool muted = false;
};

// The default sound output of the desktop: what it is, and the volume and mute the desktop's
// own keys would change. Reading never waits: it answers from what the sound server last
// reported, so a key handler may ask.
class SoundOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts following the sound server; current() is empty until it has answered.
    virtual void follow() = 0;
    // None while the server is not reachable or has no default output.
    virtual std::optional<SoundOutputState> current() const = 0;
    // Sets the default output's volume (0 to 1; the balance between channels stays).
    // current() shows the new value at once.
    virtual void setVolume(double volume) = 0;
    virtual void setMuted(bool muted) = 0;

signals:
    // The default output changed, or its volume or mute.
    void changed();
};

// The default output as the audio server's own service sees it, so the process keeps one
// connection to the server. The server applies a change a moment later; until it reports
// the level asked for (or for a second at most), current() shows the asked level, so a
// second key press steps on from the first.
class AudioSoundOutput final : public SoundOutput {
    Q_OBJECT
public:
    AudioSoundOutput(Audio& audio, Clock& clock, QObject* parent = nullptr);

    void follow() override;
    std::optional<SoundOutputState> current() const override;
    void setVolume(double volume) override;
    void setMuted(bool muted) override;

    static constexpr int pendingMs = 1000;

private:
    struct Pending {
        quint32 device = 0;
        std::optional<double> volume;
        std::optional<bool> muted;
    };
    void serverChanged();
    // The default output while following a reachable server; none: nothing to change.
    std::optional<quint32> outputToChange() const;
    // What is asked of device, held until the server reports it or for pendingMs at most.
    Pending& asked(quint32 device);

    Audio& m_audio;
    Clock& m_clock;
    bool m_following = false;
    std::optional<Pending> m_pending;
    TimerHandle m_pendingEnds;
};

} // namespace kov
