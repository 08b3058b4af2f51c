#pragma once

#include "platform/linux/Internal.h"

#include "platform/Audio.h"
#include "platform/Clock.h"

#include <QMap>
#include <QPromise>

#include <memory>

namespace kov {

// The audio server through libpulse, which PulseAudio and PipeWire's pulse server both
// speak. One connection on libpulse's threaded main loop keeps a model of the server from
// its change notices (never polled) and hands it to the main thread; each stream gets a
// connection and a main-loop thread of its own, whose callbacks run the real-time code.
// A lost server is reconnected to every second.
class LinuxAudio final : public Audio {
    Q_OBJECT
public:
    explicit LinuxAudio(Clock& clock, QString clientName = QStringLiteral("Kovantri"), QObject* parent = nullptr);
    ~LinuxAudio() override;

    bool connected() const override;
    QList<AudioDevice> devices() const override;
    std::optional<quint32> defaultOutput() const override;
    std::optional<double> volume(quint32 device) const override;
    std::optional<bool> muted(quint32 device) const override;
    void setDefaultOutput(quint32 device) override;
    void setVolume(quint32 device, double scalar) override;
    void setMuted(quint32 device, bool muted) override;
    // The server fixes a device's rate; streams at another rate are resampled by it.
    void setSampleRate(quint32, double) override {}
    AudioStreamResult openCapture(const AudioStreamSetup& setup) override;
    AudioStreamResult openPlayback(const AudioStreamSetup& setup) override;
    QList<AudioModule> modules() const override;
    QCoro::Task<std::optional<quint32>> loadModule(QString name, QString arguments) override;
    QCoro::Task<bool> unloadModule(quint32 index) override;
    QCoro::Task<std::optional<quint32>> loadNullOutput(QString name, double sampleRate) override;
    void finishPending(int timeoutMs) override;

    // The server's name of the source that captures what is played to a device.
    QString captureSourceOf(quint32 device) const;
    // The server's own name for the null output of this device name.
    static QString nullOutputKey(const QString& name);

    struct Private;
    struct Snapshot;

private:
    void apply(std::shared_ptr<const Snapshot> snapshot);
    void reply(quint64 ticket, qint64 value);
    void connectLater();
    QCoro::Task<qint64> request(std::function<void(quint64 ticket)> send);

    Clock& m_clock;
    std::unique_ptr<Private> d;
    std::shared_ptr<const Snapshot> m_state;
    // The default output this process asked for, read as the default until the server has
    // confirmed the request.
    QString m_askedDefault;
    quint64 m_defaultTicket = 0;
    quint64 m_nextTicket = 1;
    QMap<quint64, std::shared_ptr<QPromise<qint64>>> m_replies;
    TimerHandle m_reconnect;
};

} // namespace kov
