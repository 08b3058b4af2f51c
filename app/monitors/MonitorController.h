#pragma once

#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/ControllerEnvironment.h"
#include "app/monitors/model/Control.h"
#include "app/monitors/model/Monitor.h"
#include "app/monitors/model/MonitorBackend.h"
#include "app/monitors/model/MonitorSettings.h"
#include "app/monitors/model/NetworkDevice.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kov {

class SettingsStore;

// The one object through which the app reads and changes a monitor: it owns the
// monitor's backends, chooses the control method and publishes what it read.
class MonitorController : public QObject, public std::enable_shared_from_this<MonitorController> {
    Q_OBJECT
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString lastEvent READ lastEvent NOTIFY lastEventChanged)
public:
    MonitorController(const Monitor& monitor, SettingsStore& store,
                      std::shared_ptr<BackendFactory> factory = nullptr,
                      std::shared_ptr<ControllerEnvironment> environment = nullptr);
    ~MonitorController() override;

    const QString& key() const { return m_key; }
    const Monitor& monitor() const { return m_monitor; }
    const MonitorSettings& settings() const { return m_settings; }
    const ControlValues& values() const { return m_values; }
    const QList<InputOption>& inputs() const { return m_inputs; }
    const std::optional<QString>& currentInput() const { return m_currentInput; }
    const QString& status() const { return m_status; }
    bool busy() const { return m_busy; }
    std::optional<ControlKind> activeKind() const { return m_activeKind; }
    const QString& lastEvent() const { return m_lastEvent; }

    QString displayName() const;
    std::optional<InputOption> preferredInput() const;
    // Read from the secret store each time.
    QCoro::Task<bool> isNetworkPaired() const;

    // A kept controller gets the fresh record of its display on every reload.
    virtual void update(const Monitor& monitor);
    // Re-reads values and inputs; problems end in the status line.
    virtual QCoro::Task<> refresh();
    // The monitor was seen connecting, or the machine woke: the connect actions follow
    // later. The method is probed anew from now, and a reading made in between stands in
    // for the connect actions' own, so each value is read once.
    void connectionSeen();
    // The actions run when the monitor connects or the machine wakes.
    virtual QCoro::Task<> onConnected();

    void updateSettings(const std::function<void(MonitorSettings&)>& change);
    void assignNetwork(const std::optional<NetworkDevice>& device);
    QCoro::Task<> pair();

    // Sets a value now and writes it in the background; at most one write per control is
    // in flight and only the newest value follows it. save: the value becomes the
    // monitor's saved level (restored on connect); a mute does not.
    void set(Control control, double value, bool propagate, bool save = true);
    // One key press: a step up or down, shown on the monitor.
    QCoro::Task<> step(Control control, bool up, bool fine);
    QCoro::Task<> toggleMute();
    bool canControl(Control control) const;
    QCoro::Task<> switchInput(QString id);

    // The step of a brightness or contrast key for a control of that maximum.
    static qint64 stepSize(qint64 max, bool fine);

    // For tests and diagnostics: whether the channel answered the last probe.
    std::optional<bool> ddcWorks() const { return m_ddcWorks; }

signals:
    void monitorChanged();
    void settingsChanged();
    void valuesChanged();
    void inputsChanged();
    void currentInputChanged();
    void statusChanged();
    void busyChanged();
    void activeKindChanged();
    void lastEventChanged();

    // A brightness change made with propagation on, as the fraction (0…1) of this monitor's
    // maximum; sent before the new value is published, so brightness sync can follow it.
    void brightnessPropagated(double fraction);
    // The volume was set (by a user, a key or a preset), already published.
    void volumeSet(qint64 value);
    // A key step or a mute toggle asks to show this level on this monitor.
    void levelShowRequested(kov::Control control, qint64 value, qint64 max);

protected:
    void setActiveKind(std::optional<ControlKind> kind);
    void setValues(ControlValues values);
    void setInputs(QList<InputOption> inputs);
    void setCurrentInput(std::optional<QString> id);
    void setStatus(const QString& status);
    void setBusy(bool busy);
    void setLastEvent(const QString& event);
    bool defaultLG() const;
    // The status when the chosen method reaches nothing (with the bus's problem for DDC).
    QString notAnsweringText(ControlKind kind) const;

    void rebuildBackends();
    // The method to use now (probes the channel once in automatic mode).
    QCoro::Task<MonitorBackendPtr> backend();
    QCoro::Task<> greet();
    // After a switch to id: shows the input the monitor reports (DDC), else id.
    QCoro::Task<> showSwitchedInput(MonitorBackendPtr b, QString id);
    QCoro::Task<> writeLoop(Control control);
    // One reading of values and inputs; refresh() lets only one run at a time.
    QCoro::Task<> read();

    Monitor m_monitor;
    QString m_key;
    SettingsStore& m_store;
    std::shared_ptr<BackendFactory> m_factory;
    MonitorSettings m_settings;
    ControlValues m_values;
    QList<InputOption> m_inputs;
    std::optional<QString> m_currentInput;
    QString m_status;
    bool m_busy = false;
    std::optional<ControlKind> m_activeKind;
    QString m_lastEvent;

    std::shared_ptr<ControllerEnvironment> m_env;
    MonitorBackendPtr m_ddcBackend;
    MonitorBackendPtr m_netBackend;
    std::optional<bool> m_ddcWorks;
    QMap<Control, qint64> m_desired;
    QSet<Control> m_inFlight;
    // Bumped when the key moves to another monitor: write loops of the one before stop.
    quint64 m_writeEpoch = 0;
    // The port (display ID) of the monitor whose levels and input the key's saved ones are:
    // the one the controller was made for. A twin that takes the key while its neighbour is
    // away changes its own monitor, never what is saved for the neighbour, and is sent none
    // of it.
    quint32 m_levelsPort = 0;
    bool savesLevels() const;
    std::optional<qint64> m_volumeBeforeMute;

    // The reading under way, which later refreshes join, and what it reads with: a change
    // of the backends or of the method bumps the generation, and a refresh asked for after
    // that waits for the old reading and then reads anew.
    struct RefreshRun;
    struct RefreshJoin;
    std::shared_ptr<RefreshRun> m_refreshRun;
    quint64 m_backendGeneration = 0;
    // Since connectionSeen(): whether the connect actions are still to come, and whether a
    // reading that started after it has finished; the epoch tells such readings apart.
    bool m_connectPending = false;
    bool m_readSinceConnect = false;
    quint64 m_connectEpoch = 0;
};

using MonitorControllerPtr = std::shared_ptr<MonitorController>;

} // namespace kov
