#include "app/monitors/StartupServices.h"

#include "app/monitors/AVServiceScanner.h"
#include "app/monitors/BackendFactory.h"
#include "app/monitors/ControllerEnvironment.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/NetworkDiscovery.h"
#include "app/monitors/SettingsStore.h"
#include "platform/Platform.h"
#include "platform/UsbHubs.h"
#include "platform/Clock.h"

namespace kov {

StartupServices StartupServices::empty()
{
    StartupServices s;
    s.monitorList = std::make_shared<EmptyMonitorList>();
    s.mediaKeys = std::make_shared<EmptyMediaKeys>();
    s.onboarding = std::make_shared<EmptyOnboarding>();
    s.audioRouter = std::make_shared<EmptyAudioRouter>();
    s.presets = std::make_shared<EmptyPresets>();
    s.brightnessTakeover = std::make_shared<EmptyBrightnessTakeover>();
    s.menuBarHider = std::make_shared<EmptyMenuBarHider>();
    s.systemStats = std::make_shared<EmptySyncedTool>();
    s.menuBarClock = std::make_shared<EmptySyncedTool>();
    s.menuBarSpacers = std::make_shared<EmptySyncedTool>();
    s.windowManager = std::make_shared<EmptyWindowManager>();
    s.windowSwitcher = std::make_shared<EmptyWindowSwitcher>();
    s.updater = std::make_shared<EmptyUpdater>();
    s.discovery = std::make_shared<EmptyNetworkDiscovery>();
    s.usbHubTrigger = std::make_shared<EmptyUsbHubTrigger>();
    return s;
}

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

} // namespace kov
