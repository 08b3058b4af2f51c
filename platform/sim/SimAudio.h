#pragma once

#include "platform/sim/Internal.h"

#include "platform/Audio.h"
#include "platform/Clock.h"

#include <QMap>

#include <map>
#include <vector>

namespace kov {

class Displays;

// A simulated audio server: output devices with volume and mute, a default output, modules,
// and streams joined in process: a capture stream of a device hears what is played to that
// device, played sound and playback streams mixed. Sound moves one period at a time (pump),
// which a timer on the clock does while streams exist. Change notices arrive on the next turn
// of the clock, as a server's would.
class SimAudio final : public Audio {
    Q_OBJECT
public:
    // With displays, every external display gets the device of its own audio, and the list
    // follows the displays as they come and go. A built-in output is always there.
    explicit SimAudio(Clock& clock, Displays* displays = nullptr);
    ~SimAudio() override;

    bool connected() const override { return m_connected; }
    QList<AudioDevice> devices() const override;
    std::optional<quint32> defaultOutput() const override;
    std::optional<quint32> confirmedDefaultOutput() const override { return m_default; }
    std::optional<double> volume(quint32 device) const override;
    std::optional<bool> muted(quint32 device) const override;
    std::optional<bool> playing(quint32 device) const override;
    void setDefaultOutput(quint32 device) override;
    void setVolume(quint32 device, double scalar) override;
    void setMuted(quint32 device, bool muted) override;
    void setSampleRate(quint32 device, double rate) override;
    AudioStreamResult openCapture(const AudioStreamSetup& setup) override;
    AudioStreamResult openPlayback(const AudioStreamSetup& setup) override;
    QList<AudioModule> modules() const override;
    QCoro::Task<std::optional<quint32>> loadModule(QString name, QString arguments) override;
    QCoro::Task<bool> unloadModule(quint32 index) override;
    QCoro::Task<std::optional<quint32>> loadNullOutput(QString name, double sampleRate) override;
    void finishPending(int) override {}

    // The scenario's side.
    quint32 addDevice(AudioDevice device);
    void removeDevice(quint32 id);
    // The server goes away (everything made on it with it) or comes back.
    void setConnected(bool connected);
    // Whether an application plays into the device, as a server tells it; a device the
    // scenario never said this of tells nothing.
    void setPlaying(quint32 device, bool playing);
    // Sound an application plays to a device, heard from the next period on.
    void play(quint32 device, const std::vector<float>& left, const std::vector<float>& right);
    // One period of `frames` frames: every device mixes what was played to it and what its
    // playback streams render, then its capture streams hear the mix.
    void pump(quint32 frames);
    // Everything a device has played so far, per channel.
    const std::vector<float>& heard(quint32 device, int channel) const;
    // The next stream opened fails with this status (0: none fails).
    int failNextStream = 0;
    // Rates the app asked devices to run at, in order.
    QList<QPair<quint32, double>> rateRequests;
    int runningStreams() const;
    // A server that hangs: a default output asked for meanwhile reads as asked but is never
    // confirmed, and is lost when it resumes.
    void setHung(bool hung);

    struct Stream;

private:
    struct Device {
        AudioDevice info;
        double volume = 1.0;
        bool muted = false;
        std::optional<bool> playing;
        std::optional<quint32> module;
        // Sound played to the device that no period took yet.
        std::vector<float> pending[2];
        std::vector<float> heard[2];
        // The display this device is the audio of (0: none).
        quint32 display = 0;
    };

    void syncDisplays();
    void notify(std::function<void()> signal);
    void removeStreamsOf(quint32 device);

    Clock& m_clock;
    Displays* m_displays;
    bool m_connected = true;
    std::map<quint32, Device> m_devices;
    std::vector<quint32> m_order;
    std::optional<quint32> m_default;
    bool m_hung = false;
    std::optional<quint32> m_askedDefault;
    quint32 m_nextId = 1;
    quint32 m_nextModule = 1;
    QMap<quint32, AudioModule> m_modules;
    std::vector<Stream*> m_streams;
    TimerHandle m_pumpTimer;
    std::vector<TimerHandle> m_notices;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    friend struct Stream;
};

} // namespace kov
