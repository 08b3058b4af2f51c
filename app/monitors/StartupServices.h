#pragma once

#include "app/monitors/model/NetworkDevice.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace kov {

class DisplayManager;

// The services the display manager starts or calls, each behind a small interface so
// start-up can be built and tested before (and without) the real service.

class MonitorListService {
public:
    virtual ~MonitorListService() = default;
    // Rebuilds the manager's controller list from the displays online now.
    virtual void reload(DisplayManager& manager) = 0;
};

class MediaKeysService {
public:
    virtual ~MediaKeysService() = default;
    virtual void start(bool prompt) = 0;
};

class OnboardingService {
public:
    virtual ~OnboardingService() = default;
    virtual void show() = 0;
};

class AudioRoutingService {
public:
    virtual ~AudioRoutingService() = default;
    virtual void installSystemListeners() = 0;
    virtual void start() = 0;
};

class PresetScheduleService {
public:
    virtual ~PresetScheduleService() = default;
    virtual void tick() = 0;
};

class BrightnessTakeoverService {
public:
    virtual ~BrightnessTakeoverService() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class MenuBarHiderService {
public:
    virtual ~MenuBarHiderService() = default;
    virtual bool enabled() const = 0;
    virtual void install() = 0;
};

// Statistics, clock and spacers: each shows or removes its items to match its settings.
class SyncedToolService {
public:
    virtual ~SyncedToolService() = default;
    virtual void sync() = 0;
};

class WindowManagerService {
public:
    virtual ~WindowManagerService() = default;
    virtual void registerHotKeys() = 0;
    virtual void monitorsChanged() = 0;
};

class WindowSwitcherService {
public:
    virtual ~WindowSwitcherService() = default;
    virtual void startIfEnabled() = 0;
};

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    virtual void start() = 0;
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

struct StartupServices {
    std::shared_ptr<MonitorListService> monitorList;
    std::shared_ptr<MediaKeysService> mediaKeys;
    std::shared_ptr<OnboardingService> onboarding;
    std::shared_ptr<AudioRoutingService> audioRouter;
    std::shared_ptr<PresetScheduleService> presets;
    std::shared_ptr<BrightnessTakeoverService> brightnessTakeover;
    std::shared_ptr<MenuBarHiderService> menuBarHider;
    std::shared_ptr<SyncedToolService> systemStats;
    std::shared_ptr<SyncedToolService> menuBarClock;
    std::shared_ptr<SyncedToolService> menuBarSpacers;
    std::shared_ptr<WindowManagerService> windowManager;
    std::shared_ptr<WindowSwitcherService> windowSwitcher;
    std::shared_ptr<UpdaterService> updater;
    std::shared_ptr<NetworkDiscoveryService> discovery;
    std::shared_ptr<UsbHubTriggerService> usbHubTrigger;

    // Every slot filled with the empty stand-in below.
    static StartupServices empty();
    // What the running app uses: the real services where they exist, else the stand-ins.
    static StartupServices forApp();
};

// Stand-ins used until the real service exists; each does nothing.
class EmptyMonitorList final : public MonitorListService {
public:
    void reload(DisplayManager&) override {}
};
class EmptyMediaKeys final : public MediaKeysService {
public:
    void start(bool) override {}
};
class EmptyOnboarding final : public OnboardingService {
public:
    void show() override {}
};
class EmptyAudioRouter final : public AudioRoutingService {
public:
    void installSystemListeners() override {}
    void start() override {}
};
class EmptyPresets final : public PresetScheduleService {
public:
    void tick() override {}
};
class EmptyBrightnessTakeover final : public BrightnessTakeoverService {
public:
    void start() override {}
    void stop() override {}
};
class EmptyMenuBarHider final : public MenuBarHiderService {
public:
    bool enabled() const override { return false; }
    void install() override {}
};
class EmptySyncedTool final : public SyncedToolService {
public:
    void sync() override {}
};
class EmptyWindowManager final : public WindowManagerService {
public:
    void registerHotKeys() override {}
    void monitorsChanged() override {}
};
class EmptyWindowSwitcher final : public WindowSwitcherService {
public:
    void startIfEnabled() override {}
};
class EmptyUpdater final : public UpdaterService {
public:
    void start() override {}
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
