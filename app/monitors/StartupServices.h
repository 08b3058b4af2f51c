#pragma once

#include "app/monitors/model/NetworkDevice.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace kov {

class DisplayManager;

// The services the display manager itself needs, each behind a small interface so the
// manager can be built and tested without the real one.

class MonitorListService {
public:
    virtual ~MonitorListService() = default;
    // Rebuilds the manager's controller list from the displays online now.
    virtual void reload(DisplayManager& manager) = 0;
};

class NetworkDiscoveryService {
public:
    virtual ~NetworkDiscoveryService() = default;
    virtual QCoro::Task<QList<NetworkDevice>> discover(double timeoutSeconds) = 0;
};

// Switches disconnected network monitors whose USB hubs just came back.
class UsbHubTriggerService {
public:
    virtual ~UsbHubTriggerService() = default;
    virtual QCoro::Task<> hubsAttached(const QSet<QString>& newHubs, DisplayManager& manager) = 0;
};

// The points of the display manager's life at which features get to run their work. The
// manager knows the points; which features run there, and in which order, is decided by the
// application's assembly.
enum class StartupPhase {
    // During construction, right after the first monitor list.
    Construction,
    // On the next turn of the main loop.
    NextTurn,
    // On a turn after that.
    LaterTurn,
    // Not at start-up: after every monitor-list reload that a display change or a wake caused.
    DisplayChange,
};

// The work features registered with the display manager, by phase. Within a phase the
// units run in the order they were added. The command-line mode runs none of the start-up
// phases; display-change units run in every mode.
class StartupList {
public:
    struct Unit {
        StartupPhase phase;
        QString name; // says what runs, for tests and diagnostics
        std::function<void()> run;
    };

    void add(StartupPhase phase, QString name, std::function<void()> run);
    void run(StartupPhase phase) const;
    QStringList names(StartupPhase phase) const;

private:
    std::vector<Unit> m_units;
};

struct StartupServices {
    std::shared_ptr<MonitorListService> monitorList;
    std::shared_ptr<NetworkDiscoveryService> discovery;
    std::shared_ptr<UsbHubTriggerService> usbHubTrigger;
    StartupList startup;

    // Every service slot filled with the empty stand-in below, and no start-up work.
    static StartupServices empty();
};

// Stand-ins that do nothing, for managers built without the real service.
class EmptyMonitorList final : public MonitorListService {
public:
    void reload(DisplayManager&) override {}
};
class EmptyNetworkDiscovery final : public NetworkDiscoveryService {
public:
    QCoro::Task<QList<NetworkDevice>> discover(double) override { co_return QList<NetworkDevice>{}; }
};
class EmptyUsbHubTrigger final : public UsbHubTriggerService {
public:
    QCoro::Task<> hubsAttached(const QSet<QString>&, DisplayManager&) override { co_return; }
};

} // namespace kov
