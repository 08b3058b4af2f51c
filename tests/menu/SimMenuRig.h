#pragma once

#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimMccsMonitor.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLayout>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace kov::test {

// A simulated desktop with monitors whose DDC pauses cost no real time.
struct SimMenuRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimPermissions permissions;
    SimDisplays displays;
    SimUsbHubs hubs;
    SettingsStore store{defaults};
    std::shared_ptr<SimDisplayServices> services;
    Platform platform;
    std::unique_ptr<DisplayManager> manager;
    std::shared_ptr<ControllerEnvironment> env = std::make_shared<ControllerEnvironment>();

    // discovery: what a network search finds (none: nothing).
    explicit SimMenuRig(int monitors, std::shared_ptr<NetworkDiscoveryService> discovery = nullptr)
    {
        auto scenario = SimScenario::builtIn();
        auto list = scenario.displays().mid(0, monitors);
        for (int i = 2; i < monitors; ++i) { // more than the scenario has: copies with other serials
            auto d = scenario.displays().first();
            d.id = quint32(10 + i);
            d.serial = quint32(1000 + i);
            d.main = false;
            list.append(d);
        }
        displays.setDisplays(list);
        services = std::make_shared<SimDisplayServices>(&displays, scenario, std::make_shared<VirtualSleeper>());
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.displayServices = services.get();
        StartupServices s = StartupServices::empty();
        if (discovery)
            s.discovery = std::move(discovery);
        s.monitorList = std::make_shared<MonitorList>(
            displays, [this] { return AVServiceScanner::scan(services.get()); }, store, BackendFactory::standard(),
            MonitorList::ScreenName{}, env);
        manager = std::make_unique<DisplayManager>(platform, s, QStringList{"kovantri", "--test"});
    }

    ~SimMenuRig()
    {
        // Refreshes a shown menu started are still on the DDC worker: let them land first.
        (void)QTest::qWaitFor([&] {
            return std::none_of(manager->controllers().begin(), manager->controllers().end(),
                                [](const auto& c) { return c->busy(); });
        }, 5000);
    }

    void refreshAll() { QCoro::waitFor(manager->refreshAll()); }
};

// Lets a window finish laying itself out: every round of layout requests can post another
// one further up, so rounds go on until the size stays the same.
inline void settle(QWidget& window)
{
    QSize last(-1, -1);
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        if (window.layout())
            window.layout()->activate();
        if (window.size() == last && round >= 2)
            return;
        last = window.size();
    }
}

} // namespace kov::test
