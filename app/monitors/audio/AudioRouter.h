#pragma once

#include "app/monitors/MonitorController.h"
#include "app/monitors/audio/AudioDriver.h"
#include "app/monitors/audio/Passthrough.h"
#include "app/monitors/audio/RememberedOutput.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kov {

class Audio;
class AudioPlugIn;
class Defaults;
class DisplayManager;
class Displays;

// Lets the system's volume control reach a monitor's own speaker volume: makes the virtual
// output device "Kovantri Audio" the default output, forwards what is played to it to the
// monitor's own audio device, and mirrors its volume and mute onto the monitor's volume
// through the monitor's controller; the monitor's volume changes go back to the device.
// Switched by "beta.systemVolume". Main thread only.
class AudioRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    // plugIn: the audio server's own form of the device, where there is one. rememberedOutput:
    // the file that keeps the user's default output while the routing has replaced it (see
    // RememberedOutput); empty: kept in memory only.
    AudioRouter(Audio& audio, DisplayManager& manager, Defaults& defaults, Clock& clock,
                AudioPlugIn* plugIn = nullptr, QString rememberedOutput = {}, QObject* parent = nullptr);
    // Ends the routing as quitting does: the old default output is back, nothing we made stays.
    ~AudioRouter() override;

    // How long quitting waits for the server to take the last changes.
    static constexpr int quitWaitMs = 700;
    // How long a removal waits, after giving the default output back, before the server
    // restarts: the session manager stores the user's default a moment after it changed.
    static constexpr int storeDefaultMs = 1500;
    // How long the device stays silent before the forwarding rests: what was played last
    // still passes through the server, and a pause between two tracks is not worth it.
    static constexpr int restAfterMs = 3000;

    // The process instance, owned by the application's assembly.
    static AudioRouter& shared();

    bool active() const { return m_active; }
    const QString& status() const { return m_status; }
    Passthrough* passthrough() const { return m_passthrough.get(); }
    quint32 monitorDevice() const { return m_monitorDevice; }
    quint32 virtualDevice() const { return m_virtualDevice; }
    bool applyingFromMonitor() const { return m_applyingFromMonitor; }
    std::optional<qint64> lastSentVolume() const { return m_lastSentVolume; }
    bool driverInstalled() const { return m_driver.installed(); }
    // Which form of the device is in use, and the server that loads the plug-in.
    AudioDriver::Kind driverKind() const { return m_driver.kind(); }
    QString plugInServer() const { return m_driver.plugInServer(); }
    // A start, install or removal is under way (settled() follows when it ends).
    bool busy() const { return m_running > 0; }

    void installSystemListeners();
    void start();
    void stop(bool restore);
    void syncSliderFromMonitor();
    void installDriver();
    void uninstallDriver();

    // The controller of the monitor an audio device belongs to: the first whose monitor's
    // name and the device's names contain one another (ignoring case), or whose connector the
    // device names; else the only controller; else none.
    MonitorControllerPtr monitorController(quint32 device) const;

signals:
    void activeChanged();
    void statusChanged();
    // After a driver install or removal, for views that test whether it is installed.
    void changed();
    // A start, install or removal has finished.
    void settled();

private:
    bool enabled() const;
    void setActive(bool active);
    void setStatus(const QString& status);
    void devicesChanged();
    void connectionChanged();
    void quitting();
    // The server confirmed a default output that is not the virtual device: the remembered
    // one has been given back (or the user chose another), and is forgotten.
    void forgetOnceConfirmed();
    // Lets the device follow the volume the routed monitor publishes (read, restored on
    // connect, set from anywhere).
    void followMonitorValues();
    void installVolumeListener();
    void virtualVolumeChanged(quint32 device);
    void stopPassthrough();
    // The routing does not run but the default output is still the virtual device (left so by
    // a run that was killed, or by this one): the user's own output comes back.
    void handBack();
    // Where the default goes when the virtual device gives it up: the remembered output, else a
    // built-in one, else any other; none when there is no other output.
    std::optional<AudioDevice> returnOutput(const QList<AudioDevice>& devices) const;
    bool isVirtual(const AudioDevice& device) const;
    // Lets the forwarding follow the device's mute.
    void applyMute();
    // Rests the forwarding while nothing plays into the device, and wakes it when something does.
    void followPlaying();
    void rest();
    QCoro::Task<> startTask();
    QCoro::Task<> installTask();
    QCoro::Task<> uninstallTask();
    void finishTask();
    // What decides whether a change of the device list is news to the router: every device
    // but the virtual device when this process makes it itself.
    QString deviceSignature() const;

    Audio& m_audio;
    DisplayManager& m_manager;
    Defaults& m_defaults;
    Clock& m_clock;
    AudioDriver m_driver;

    bool m_active = false;
    QString m_status;
    std::unique_ptr<Passthrough> m_passthrough;
    quint32 m_monitorDevice = 0;
    quint32 m_virtualDevice = 0;
    bool m_listenersInstalled = false;
    bool m_applyingFromMonitor = false;
    std::optional<qint64> m_lastSentVolume;
    // The device stands at the monitor's volume: until then its volume is the server's
    // leftover, and sending it would make the monitor jump.
    bool m_deviceFollows = false;
    // The monitor's volume the device was last brought to (none: not known yet).
    std::optional<qint64> m_seenMonitorVolume;
    QMetaObject::Connection m_monitorValues;
    // The default was asked back; the memory goes once the server confirms it.
    bool m_forgetWhenConfirmed = false;
    bool m_quitDone = false;
    quint32 m_volumeListenerDevice = 0;

    // The server's name of the default output before we made the virtual device the default;
    // given back when the routing ends, also by the next run when this one could not.
    RememberedOutput m_previousDefault;
    QString m_seenDevices;
    // Starts and stops count up, so a start that waited on the server knows it is stale.
    quint64 m_generation = 0;
    int m_running = 0;
    bool m_startAgain = false;
    bool m_startRunning = false;
    bool m_quitting = false;
    TimerHandle m_delayedStart;
    TimerHandle m_restLater;
    bool m_playingListener = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kov
