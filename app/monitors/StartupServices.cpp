#include "app/monitors/StartupServices.h"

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

} // namespace kov
