#pragma once

#include "monitors/BackendFakes.h"

#include "app/Features.h"
#include "app/core/Async.h"
#include "app/menu/presets/Presets.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimLocalTimeZone.h"
#include "platform/sim/SimPlatform.h"

#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kov::test {

// The monitors the display manager finds are whatever the test connected.
class ConnectedMonitors final : public MonitorListService {
public:
    void reload(DisplayManager& manager) override { manager.setControllers(list); }
    QList<MonitorControllerPtr> list;
};

// One simulated monitor: a controller over a fake backend that writes down every call.
struct FakeMonitor {
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    MonitorControllerPtr controller;

    FakeBackend& backend() const { return *factory->lastDDC; }
    // The writes and input switches made, in order ("set brightness 80", "switch 0x11").
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const auto& c : backend().calls) {
            if (c.rfind("set ", 0) == 0 || c.rfind("switch ", 0) == 0)
                out.push_back(c);
        }
        return out;
    }
    qint64 brightness() const { return controller->values().value(Control::Brightness).current; }
};

// A display manager on a platform of fakes in virtual time, with the presets store built on
// it the way the application builds it: the schedule's start-up and display-change work is
// registered through the features, everything else a stand-in.
struct PresetsRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimPermissions permissions;
    SimLocalTimeZone zone{QTimeZone("Europe/Berlin")};
    SettingsStore store{defaults};
    Platform platform;
    std::shared_ptr<ConnectedMonitors> connected = std::make_shared<ConnectedMonitors>();
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<Presets> presets;

    // startLocal: the wall clock at the start, in the zone above. interactive: the normal
    // start-up (the schedule's first look on a later turn) rather than the command-line mode.
    explicit PresetsRig(const QDateTime& startLocal = {}, bool interactive = false)
    {
        clock.setWallStart(startLocal.isValid() ? startLocal
                                                : QDateTime(QDate(2026, 1, 5), QTime(12, 0), zone.zone()));
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.timeZone = &zone;
        this->interactive = interactive;
    }

    ~PresetsRig()
    {
        presets.reset();
        manager.reset();
    }

    // Builds the manager and then the store, as the application does.
    Presets& start()
    {
        StartupServices s = StartupServices::empty();
        s.monitorList = connected;
        Features f = Features::standIns();
        f.presets = presetSchedule([this] { return presets.get(); });
        registerStartup(s.startup, f, defaults);
        manager = std::make_unique<DisplayManager>(
            platform, std::move(s), interactive ? QStringList{"kovantri"} : QStringList{"kovantri", "--test"});
        presets = std::make_unique<Presets>(defaults, clock, zone, *manager);
        return *presets;
    }

    // Connects a monitor whose fake reports these values and inputs; it is read at once.
    FakeMonitor connect(const QString& key, ControlValues values, std::optional<QString> currentInput = std::nullopt,
                        std::function<void(FakeBackend&)> configure = {})
    {
        FakeMonitor m;
        m.factory->configureDDC = [values, currentInput, configure](FakeBackend& b) {
            b.values = values;
            b.current = currentInput;
            if (configure)
                configure(b);
        };
        // Connect actions would restore saved values over what a test sets; they are not
        // what these tests look at.
        store.update(key, false, [](MonitorSettings& s) {
            s.restoreOnConnect = false;
            s.autoSwitchInput = false;
        });
        Monitor monitor;
        monitor.key = key;
        monitor.name = key;
        monitor.displayID = quint32(connected->list.size() + 1);
        monitor.ddc = token();
        m.controller = std::make_shared<MonitorController>(monitor, store, m.factory);
        spawn(m.controller->refresh());
        connected->list.append(m.controller);
        if (manager)
            manager->reloadMonitors();
        return m;
    }

    // The machine sleeps: the wall clock moves on, the timers do not.
    void sleepFor(qint64 ms) { clock.setWallStart(clock.now().addMSecs(ms - clock.monotonicMs())); }

    QDateTime localNow() const { return clock.now().toTimeZone(zone.zone()); }

    // What the store finds when it starts.
    void storePresets(const QList<Preset>& list) { defaults.setData(Presets::presetsKey, Preset::encodeList(list)); }
    void storeSchedule(const ScheduleRule& rule) { defaults.setData(Presets::scheduleKey, rule.encode()); }

    bool interactive = false;
};

inline Preset makePreset(const QString& name, std::initializer_list<std::pair<QString, Preset::Entry>> entries)
{
    Preset p;
    p.id = QUuid::createUuid();
    p.name = name;
    for (const auto& [key, entry] : entries)
        p.monitors.insert(key, entry);
    return p;
}

inline Preset::Entry entry(std::optional<qint64> brightness, std::optional<qint64> contrast = std::nullopt,
                           std::optional<qint64> volume = std::nullopt, std::optional<QString> input = std::nullopt)
{
    return Preset::Entry{brightness, contrast, volume, std::move(input)};
}

} // namespace kov::test
