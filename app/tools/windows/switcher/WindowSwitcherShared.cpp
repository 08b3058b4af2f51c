#include "app/tools/windows/switcher/PlatformSwitcherDesktop.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "platform/Platform.h"

#include <QCoreApplication>

namespace kov {

WindowSwitcher& WindowSwitcher::shared()
{
    // Made on first use and kept for the life of the process, on the platform's services.
    static PlatformSwitcherDesktop desktop(*Platform::current().windows);
    static WindowSwitcher* instance = new WindowSwitcher(*Platform::current().keys, *Platform::current().defaults, desktop,
                                                         *Platform::current().clock, QCoreApplication::instance());
    return *instance;
}

} // namespace kov
