#include "app/monitors/StartupServices.h"

#include "app/monitors/ControllerEnvironment.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/discovery/NetworkDiscovery.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UsbHubs.h"

#include <QCoreApplication>

namespace kov {

StartupServices StartupServices::forApp()
{
    // The real services replace these stand-ins as they are built.
    StartupServices s = empty();
    Platform& p = Platform::current();
    auto env = ControllerEnvironment::standard();
    env->currentHubs = [hubs = p.usbHubs] { return hubs->currentHubs(); };
    env->now = [clock = p.clock] { return clock->now(); };
    s.discovery = std::make_shared<NetworkDiscovery>(*p.clock);
    s.monitorList = std::make_shared<MonitorList>(*p.displays, [] { return AVServiceScanner::scan(); }, SettingsStore::shared(),
                                                  BackendFactory::standard(), MonitorList::ScreenName{},
                                                  ControllerEnvironment::standard());
    return s;
}

DisplayManager& DisplayManager::shared()
{
    auto& instance = instanceSlot();
    if (!instance) {
        instance = new DisplayManager(Platform::current(), StartupServices::forApp(), QCoreApplication::arguments(),
                                      QCoreApplication::instance());
    }
    return *instance;
}

} // namespace kov
