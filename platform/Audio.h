#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kov {

// How a sound output is attached.
enum class AudioTransport { Unknown, BuiltIn, Hdmi, DisplayPort, Usb, Bluetooth, Virtual };

// One sound output device of the audio server.
struct AudioDevice {
    // The server's number for it; never 0. A device that comes back after a server restart
    // gets a new one.
    quint32 id = 0;
    // The server's own, stable name for it (the same after a restart).
    QString key;
    // The name people see.
    QString name;
    AudioTransport transport = AudioTransport::Unknown;
    // For a display's audio (HDMI, DisplayPort): the name the display gives itself, which the
    // display sends with its audio description; empty when the server does not say.
    QString monitorName;
    // Every other text the server attaches to the device and to its active port. A display
    // connector named here ("HDMI-1") ties the device to the display on that connector.
    QStringList labels;
    // Frames per second the device runs at; 0 when unknown.
    double sampleRate = 0;

    bool isDisplayAudio() const { return transport == AudioTransport::Hdmi || transport == AudioTransport::DisplayPort; }
};

// A module of the audio server (a null output, a loopback...).
struct AudioModule {
    quint32 index = 0;
    QString name;
    QString arguments;
};

// Sample buffers as a real-time callback sees them: one buffer per channel of 32-bit float
// samples (not interleaved). A buffer without memory is skipped.
struct AudioBuffer {
    float* data = nullptr;
    quint32 byteSize = 0;
};
struct AudioBufferList {
    quint32 count = 0;
    AudioBuffer* buffers = nullptr;
};

// Real-time callbacks, run on the audio server's thread of the stream: they must not
// allocate, lock, wait or call Qt. They return 0, or a status code that the stream ignores.
// A capture stream calls `input` when `frames` frames have arrived; the callback fetches them
// with AudioStream::render. A playback stream calls `render` to get `frames` frames.
using AudioInputCallback = int (*)(void* context, quint32 frames);
using AudioRenderCallback = int (*)(void* context, AudioBufferList* list, quint32 frames);

// One stream between this process and a device, stereo 32-bit float. Made stopped;
// destroying it stops it and releases everything it holds on the server.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Zero on success, else a status code.
    virtual int start() = 0;
    virtual int stop() = 0;
    // Capture streams, from inside the input callback only: copies the frames that arrived
    // into the list's buffers (channel 0 into buffer 0, channel 1 into buffer 1).
    virtual int render(AudioBufferList* list, quint32 frames) = 0;
    // How often the device wanted more than the stream had (playback), or the stream was
    // given more than it could hold and lost some (capture); counted from start.
    virtual quint64 underruns() const { return 0; }
};

struct AudioStreamSetup {
    quint32 device = 0;
    double sampleRate = 48000;
    void* context = nullptr;
    AudioInputCallback input = nullptr;   // capture streams
    AudioRenderCallback render = nullptr; // playback streams
    // Playback: how long the server keeps queued, in seconds; zero for the short queue the
    // app's own streams use (about 30 ms).
    double queuedSeconds = 0;
};

struct AudioStreamResult {
    std::unique_ptr<AudioStream> stream;
    // Zero with a stream; else why there is none (minus one: no audio server to talk to).
    int status = 0;
};

// The audio server: its output devices, the default output, their volume and mute, streams to
// and from them, and its modules. Its state is read on the main thread and follows the
// server's own change notices (the signals below, delivered on the main thread). Changes are
// asked for and take effect when the server has made them, except the default output, which
// reads as asked at once.
class Audio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A server answers. Without one there are no devices.
    virtual bool connected() const = 0;
    // The output devices, in the server's order.
    virtual QList<AudioDevice> devices() const = 0;
    virtual std::optional<quint32> defaultOutput() const = 0;
    // The default output as the server last said it, not counting a change asked for that it
    // has not confirmed yet.
    virtual std::optional<quint32> confirmedDefaultOutput() const { return defaultOutput(); }
    // The device's volume, 0…1 (a server may allow more); none when it is not known.
    virtual std::optional<double> volume(quint32 device) const = 0;
    virtual std::optional<bool> muted(quint32 device) const = 0;
    // Some program plays into the device: a client stream on it that is not paused. None when
    // the server does not say.
    virtual std::optional<bool> playing(quint32) const { return std::nullopt; }

    virtual void setDefaultOutput(quint32 device) = 0;
    virtual void setVolume(quint32 device, double scalar) = 0;
    virtual void setMuted(quint32 device, bool muted) = 0;
    // Asks the device to run at this rate; a server that cannot change it resamples instead.
    virtual void setSampleRate(quint32 device, double rate) = 0;

    // Captures what is played to the output device `setup.device`; calls setup.input.
    virtual AudioStreamResult openCapture(const AudioStreamSetup& setup) = 0;
    // Plays to the output device `setup.device`; calls setup.render.
    virtual AudioStreamResult openPlayback(const AudioStreamSetup& setup) = 0;
    // Where the server itself can play what is played to the device `input` into the device
    // `output`, on its own audio thread: that forwarding, made stopped (start and stop run and
    // pause it, destroying it ends it). None where it cannot: the caller then forwards with a
    // capture and a playback stream of its own.
    virtual std::unique_ptr<AudioStream> openServerForwarding(quint32 /*input*/, quint32 /*output*/) { return nullptr; }

    virtual QList<AudioModule> modules() const = 0;
    // The new module's index; none when the server refused it.
    virtual QCoro::Task<std::optional<quint32>> loadModule(QString name, QString arguments) = 0;
    virtual QCoro::Task<bool> unloadModule(quint32 index) = 0;
    // A silent output device of this name whose played sound can be captured, made by this
    // process (one already made by an earlier run is taken over): its module index, or none.
    virtual QCoro::Task<std::optional<quint32>> loadNullOutput(QString name, double sampleRate) = 0;

    // Waits, at most `timeoutMs`, until the changes asked for so far have reached the server;
    // for quitting, when the process cannot wait on its event loop any more.
    virtual void finishPending(int timeoutMs) = 0;

    // Helpers over the state above.
    std::optional<AudioDevice> device(quint32 id) const;
    std::optional<AudioDevice> deviceNamed(const QString& name) const;
    // The default output device, with what it tells of the display it belongs to
    // (monitorName, labels, transport); none when there is no default output.
    std::optional<AudioDevice> defaultOutputDevice() const;

signals:
    void connectedChanged();
    // A device came, went, or changed what it is (name, port, transport).
    void devicesChanged();
    // The default output changed, as read or as confirmed.
    void defaultOutputChanged();
    // The volume or the mute of one device changed, whoever changed it.
    void volumeChanged(quint32 device);
    // Whether a program plays into the device changed.
    void playingChanged(quint32 device);
    void modulesChanged();
};

} // namespace kov
