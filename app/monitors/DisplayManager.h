#pragma once

#include "app/monitors/MonitorController.h"
#include "app/monitors/model/NetworkDevice.h"
#include "app/monitors/StartupServices.h"
#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace kov {

struct Platform;
class USBWatcher;

// The root object: builds the monitor list, runs the start-up work the assembly registered
// at its fixed points and keeps the list current as displays, wake and USB events come in.
// It also passes on what any of its controllers announces, so a listener that follows every
// monitor (brightness sync, audio routing, the level indicator) connects once, here.
class DisplayManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool discovering READ discovering NOTIFY discoveringChanged)
public:
    DisplayManager(Platform& platform, StartupServices services, QStringList arguments, QObject* parent = nullptr);
    ~DisplayManager() override;

    // The process instance, made on first use by the application's assembly.
    static DisplayManager& shared();

    const QList<MonitorControllerPtr>& controllers() const { return m_controllers; }
    const QList<NetworkDevice>& networkDevices() const { return m_networkDevices; }
    bool discovering() const { return m_discovering; }

    void reloadMonitors();
    // Replaces the controller list in one assignment (one change notice per reload); the
    // signals below follow the controllers in the new list.
    void setControllers(QList<MonitorControllerPtr> controllers);

    QCoro::Task<> refreshAll();
    QCoro::Task<> discoverNetwork();
    void autoDiscoverIfUseful();
    std::optional<NetworkDevice> suggestedDevice(const MonitorController& controller) const;
    MonitorControllerPtr owner(const NetworkDevice& device) const;

    static int similarity(const QString& a, const QString& b);

    // The monitor the user worked on last in the panel (moved a slider of, chose an input
    // of); none before any, or once it has gone.
    void choose(const MonitorControllerPtr& controller);
    MonitorControllerPtr chosen() const;

    Platform& platform() const { return m_platform; }
    const QSet<QString>& knownHubs() const { return m_knownHubs; }
    USBWatcher* usbWatcher() const { return m_usbWatcher.get(); }

signals:
    void controllersChanged();
    void networkDevicesChanged();
    void discoveringChanged();

    // The signals of the same names of any controller in the list.
    void brightnessPropagated(kov::MonitorController* controller, double fraction);
    void volumeSet(kov::MonitorController* controller, qint64 value);
    void levelShowRequested(kov::MonitorController* controller, kov::Control control, qint64 value, qint64 max);

private:
    void displayReconfigured(quint32 displayId, quint32 flags);
    void woke();
    void scheduleConnectActions();
    void usbDeviceArrived();
    QCoro::Task<> runConnectActions();
    QCoro::Task<> checkUsbHubs();
    void setDiscovering(bool on);
    void relay(MonitorController* controller);

    Platform& m_platform;
    Clock& m_clock;
    StartupServices m_services;

    QList<MonitorControllerPtr> m_controllers;
    QList<NetworkDevice> m_networkDevices;
    bool m_discovering = false;
    TimerHandle m_connectTask;
    TimerHandle m_usbTask;
    std::unique_ptr<USBWatcher> m_usbWatcher;
    QSet<QString> m_knownHubs;
    std::optional<qint64> m_lastAutoDiscover;
    std::weak_ptr<MonitorController> m_chosen;
    // Handles of the work queued for the next turns of the main loop, cancelled with us.
    std::vector<TimerHandle> m_queued;
    // Cleared on destruction, so a task resuming after that stops instead of touching us.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    void queue(std::function<void()> fn);
};

} // namespace kov
