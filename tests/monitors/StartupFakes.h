/*
 * Fakes for testing the order in which a display manager starts its parts. The displays, hubs,
 * services and features append short texts to one shared log when they are called or subscribed
 * to, so a test can compare the log with the sequence it expects. StartupRig owns that log, the
 * virtual clock and the fakes, points a Platform at them and builds the manager through make().
 * The fakes hold references and the platform raw pointers, so the rig has to outlive any manager
 * it makes.
 */
#pragma once

#include "app/Features.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

#include <QMetaMethod>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kov::test {

using Log = std::vector<std::string>;

// Displays that note when someone subscribes to their events.
class RecordingDisplays final : public Displays {
public:
    explicit RecordingDisplays(Log& log) : m_log(log) {}
    QList<DisplayInfo> online() const override { return {}; }
    // Emits the signal in place of real hardware. Slots connected directly have run by the time
    // this returns.
    void fire(quint32 id, quint32 flags) { emit reconfigured(id, flags); }
    void fireWake() { emit woke(); }

protected:
    // Qt calls this when something connects to a signal of this object, so the log shows where in
    // the start-up the subscription falls. Two connections to one signal give two entries; signals
    // other than these two leave no trace.
    void connectNotify(const QMetaMethod& signal) override
    {
        if (signal == QMetaMethod::fromSignal(&Displays::reconfigured))
            m_log.push_back("subscribe reconfiguration");
        else if (signal == QMetaMethod::fromSignal(&Displays::woke))
            m_log.push_back("subscribe wake");
    }

private:
    Log& m_log;
};

class RecordingHubs final : public UsbHubs {
public:
    explicit RecordingHubs(Log& log) : m_log(log) {}
    // Can log although it is const, because the constness does not reach through the reference
    // m_log.
    QStringList currentHubs() const override
    {
        m_log.push_back("currentHubs");
        return hubs;
    }
    bool watching() const override { return true; }
    void change(const QStringList& now)
    {
        // The list is replaced before the signal goes out, so a slot that answers by calling
        // currentHubs() reads the new hubs.
        hubs = now;
        emit devicesChanged();
    }
    QStringList hubs;

protected:
    // Together with the entry from currentHubs(), this shows whether the watcher was connected
    // before or after the first reading of the hubs.
    void connectNotify(const QMetaMethod& signal) override
    {
        if (signal == QMetaMethod::fromSignal(&UsbHubs::devicesChanged))
            m_log.push_back("usb watcher");
    }

private:
    Log& m_log;
};

// Every manager service and feature in one object, writing what it is asked into the log.
struct Recorder final : MonitorListService, MediaKeysService, OnboardingService, PresetScheduleService,
                        MenuBarHiderService, WindowManagerService, WindowSwitcherService,
                        NetworkDiscoveryService, UsbHubTriggerService {
    // Several tools share the one operation sync(), so each gets an object whose name tells its
    // entries apart, such as "stats.sync" and "clock.sync".
    struct Tool final : SyncedToolService {
        Tool(Log& l, std::string n) : log(l), name(std::move(n)) {}
        void sync() override { log.push_back(name + ".sync"); }
        Log& log;
        std::string name;
    };

    explicit Recorder(Log& l) : log(l) {}

    // The entry is written before the controllers are handed over, so whatever setControllers()
    // sets off is logged after it. Without makeControllers the manager's list is left as it is.
    void reload(DisplayManager& m) override
    {
        log.push_back("reloadMonitors");
        if (makeControllers)
            m.setControllers(makeControllers());
    }
    void start(bool prompt) override { log.push_back(prompt ? "mediaKeys.start(prompt)" : "mediaKeys.start"); }
    void show() override { log.push_back("onboarding.show"); }
    void tick() override { log.push_back("presets.tick"); }
    // Answers without logging, so a test sees the installation of the hider but not the question
    // before it.
    bool enabled() const override { return hiderEnabled; }
    void install() override { log.push_back("hider.install"); }
    void registerHotKeys() override { log.push_back("windows.registerHotKeys"); }
    void monitorsChanged() override { log.push_back("windows.monitorsChanged"); }
    void startIfEnabled() override { log.push_back("switcher.startIfEnabled"); }
    // The task runs to its end without suspending and ignores the timeout, so no virtual time
    // passes. It returns a copy of devices as they are at the call.
    QCoro::Task<QList<NetworkDevice>> discover(double timeout) override
    {
        log.push_back("discover");
        ++discoveries;
        co_return QList<NetworkDevice>(devices);
    }
    QCoro::Task<> hubsAttached(const QSet<QString>& hubs, DisplayManager&) override
    {
        // A QSet has no fixed order. Sorting makes the entry repeatable: the hubs b and a give
        // "hubsAttached a,b".
        QStringList sorted(hubs.begin(), hubs.end());
        sorted.sort();
        log.push_back("hubsAttached " + sorted.join(',').toStdString());
        co_return;
    }

    Log& log;
    bool hiderEnabled = false;
    int discoveries = 0;
    QList<NetworkDevice> devices;
    // Called anew at each reload, so a test can let the monitors differ from one reload to the
    // next.
    std::function<QList<MonitorControllerPtr>()> makeControllers;
};

// The features whose operation is called start() get objects of their own.
template <typename Iface>
struct Named final : Iface {
    Named(Log& l, std::string n) : log(l), name(std::move(n)) {}
    void start() override { log.push_back(name + ".start"); }
    Log& log;
    std::string name;
};
struct NamedTakeover final : BrightnessTakeoverService {
    explicit NamedTakeover(Log& l) : log(l) {}
    void start() override { log.push_back("takeover.start"); }
    void stop() override { log.push_back("takeover.stop"); }
    Log& log;
};
struct NamedAudio final : AudioRoutingService {
    explicit NamedAudio(Log& l) : log(l) {}
    void installSystemListeners() override { log.push_back("audio.installSystemListeners"); }
    void start() override { log.push_back("audio.start"); }
    Log& log;
};

// A platform of fakes in virtual time, and the services all recording into one log.
struct StartupRig {
    // Declared first because the fakes below bind to it while they are constructed; being
    // destroyed last, it also outlives them. In the same way defaults stands before store.
    Log log;
    VirtualClock clock;
    MemoryDefaults defaults;
    RecordingDisplays displays{log};
    RecordingHubs hubs{log};
    SimPermissions permissions;
    Platform platform;
    // Shared, since one recorder fills many slots of the features and of the manager's services.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(log);
    SettingsStore store{defaults};

    StartupRig()
    {
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
    }

    // The features as the application registers them, all recording into the log.
    Features features()
    {
        Features f;
        f.mediaKeys = recorder;
        f.onboarding = recorder;
        f.audioRouter = std::make_shared<NamedAudio>(log);
        f.presets = recorder;
        f.brightnessTakeover = std::make_shared<NamedTakeover>(log);
        f.menuBarHider = recorder;
        f.systemStats = std::make_shared<Recorder::Tool>(log, "stats");
        f.menuBarClock = std::make_shared<Recorder::Tool>(log, "clock");
        f.menuBarSpacers = std::make_shared<Recorder::Tool>(log, "spacers");
        f.windowManager = recorder;
        f.windowSwitcher = recorder;
        f.updater = std::make_shared<Named<UpdaterService>>(log, "updater");
        return f;
    }

    // The manager's own services, and the start-up list the application registers unless
    // a test gives its own.
    StartupServices services(std::optional<StartupList> startup = std::nullopt)
    {
        // A list given by the test replaces the registered one entirely. An empty StartupList
        // counts as given, so nothing is registered then.
        StartupServices s;
        s.monitorList = recorder;
        s.discovery = recorder;
        s.usbHubTrigger = recorder;
        if (startup)
            s.startup = *startup;
        else
            registerStartup(s.startup, features(), defaults);
        return s;
    }

    std::unique_ptr<DisplayManager> make(QStringList args = {"kovantri"}, std::optional<StartupList> startup = std::nullopt)
    {
        return std::make_unique<DisplayManager>(platform, services(std::move(startup)), args);
    }

    MonitorControllerPtr controller(const QString& name, quint32 vendor, std::function<void(MonitorSettings&)> change = {})
    {
        // The name doubles as the key, so monitors that need settings of their own need different
        // names.
        Monitor m;
        m.name = name;
        m.vendorID = vendor;
        m.key = name;
        auto c = std::make_shared<TestController>(m, store);
        if (change)
            c->updateSettings(change);
        return c;
    }

    // Lets a test set the active control and the levels directly, with no monitor to answer.
    struct TestController final : MonitorController {
        TestController(const Monitor& m, SettingsStore& s) : MonitorController(m, s) {}
        void setKind(std::optional<ControlKind> k) { setActiveKind(k); }
        void setLevels(ControlValues v) { setValues(std::move(v)); }
    };
};

} // namespace kov::test
