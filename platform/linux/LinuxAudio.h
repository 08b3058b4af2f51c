#pragma once

#include "platform/linux/Internal.h"

#include "platform/Audio.h"
#include "platform/Clock.h"

#include <QMap>
#include <QPromise>

class QFileSystemWatcher;

#include <memory>

namespace kov {

// The audio server through libpulse, which PulseAudio and PipeWire's pulse server both
// speak. One connection on libpulse's threaded main loop keeps a model of the server from
// its change notices (never polled) and hands it to the main thread; each stream gets a
// connection and a main-loop thread of its own, whose callbacks run the real-time code.
// Without a server it watches the folder of the server's socket and connects when the socket
// appears, and tries again now and then (at growing intervals, for servers that are reached
// otherwise), so a desktop without sound costs nothing while it waits.
class LinuxAudio final : public Audio {
    Q_OBJECT
public:
    explicit LinuxAudio(Clock& clock, QString clientName = QStringLiteral("Kovantri"), QObject* parent = nullptr);
    ~LinuxAudio() override;

    bool connected() const override;
    QList<AudioDevice> devices() const override;
    std::optional<quint32> defaultOutput() const override;
    std::optional<quint32> confirmedDefaultOutput() const override;
    std::optional<double> volume(quint32 device) const override;
    std::optional<bool> muted(quint32 device) const override;
    std::optional<bool> playing(quint32 device) const override;
    void setDefaultOutput(quint32 device) override;
    void setVolume(quint32 device, double scalar) override;
    void setMuted(quint32 device, bool muted) override;
    // The server fixes a device's rate; streams at another rate are resampled by it.
    void setSampleRate(quint32, double) override {}
    AudioStreamResult openCapture(const AudioStreamSetup& setup) override;
    AudioStreamResult openPlayback(const AudioStreamSetup& setup) override;
    // The Kovantri Audio module forwards its device itself when this client names the target
    // sink in its properties (see the module).
    std::unique_ptr<AudioStream> openServerForwarding(quint32 input, quint32 output) override;
    // Sets this client's forwarding request: the sink to play into (empty: none) and whether
    // it runs. Zero once sent, else -1 (no server).
    int requestForwarding(const QString& targetKey, bool active);
    QList<AudioModule> modules() const override;
    QCoro::Task<std::optional<quint32>> loadModule(QString name, QString arguments) override;
    QCoro::Task<bool> unloadModule(quint32 index) override;
    QCoro::Task<std::optional<quint32>> loadNullOutput(QString name, double sampleRate) override;
    void finishPending(int timeoutMs) override;

    // The server's name of the source that captures what is played to a device: the device's
    // own input where it has one, else the server's monitor of it.
    QString captureSourceOf(quint32 device) const;
    // The server's own name for the null output of this device name.
    static QString nullOutputKey(const QString& name);

    // The local socket the server is reached on; empty when it is not a local socket.
    static QString serverSocket();
    // Attempts to connect so far, counted for tests of the waiting.
    int connectionAttempts() const { return m_attempts; }
    static constexpr int firstRetryMs = 1000;
    static constexpr int longestRetryMs = 60000;

    struct Private;
    struct Snapshot;

private:
    void apply(std::shared_ptr<const Snapshot> snapshot);
    void reply(quint64 ticket, qint64 value);
    void connectLater();
    void reconnect();
    void watchSocket();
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
    int m_retryMs = firstRetryMs;
    int m_attempts = 0;
    QFileSystemWatcher* m_socketWatch = nullptr;
};

} // namespace kov
