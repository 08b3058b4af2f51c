#include "platform/Platform.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/KeychainCredentials.h"
#include "platform/linux/LinuxDisplayServices.h"
#include "platform/linux/LinuxDisplays.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/LinuxUsbHubs.h"
#include "platform/sim/MemoryCredentials.h"
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimPlatform.h"

#include <algorithm>

namespace kov {

namespace {

struct Current {
    std::shared_ptr<Platform> platform;
    QString fallbackReason;
};

Current& current()
{
    static Current c;
    return c;
}

template <typename T>
T* own(Platform& p, std::shared_ptr<T> object)
{
    p.owned.push_back(object);
    return object.get();
}

bool hasExternal(const QList<DisplayInfo>& displays)
{
    return std::any_of(displays.begin(), displays.end(),
                       [](const DisplayInfo& d) { return !d.builtin && !d.mirrorOf; });
}

} // namespace

std::shared_ptr<Platform> makeLinuxPlatform()
{
    auto p = std::make_shared<Platform>();
    p->name = QStringLiteral("linux");
    p->clock = own(*p, std::make_shared<SystemClock>());
    p->defaults = own(*p, std::make_shared<FileDefaults>(FileDefaults::standardPath()));
    p->displays = own(*p, std::make_shared<LinuxDisplays>());
    p->usbHubs = own(*p, std::make_shared<LinuxUsbHubs>());
    p->permissions = own(*p, std::make_shared<LinuxPermissions>());
    p->displayServices = own(*p, std::make_shared<LinuxDisplayServices>());
    p->credentials = own(*p, std::make_shared<KeychainCredentials>(*p->clock));
    return p;
}

std::shared_ptr<Platform> makeSimPlatform(const QString& scenarioPath, std::shared_ptr<Defaults> defaults,
                                          bool realSecrets)
{
    const SimScenario scenario = scenarioPath.isEmpty() ? SimScenario::builtIn() : SimScenario::load(scenarioPath);
    auto p = std::make_shared<Platform>();
    p->name = QStringLiteral("sim");
    p->scenarioError = scenario.error;
    p->clock = own(*p, std::make_shared<SystemClock>());
    p->defaults = own(*p, defaults ? defaults : std::shared_ptr<Defaults>(std::make_shared<MemoryDefaults>()));
    // A simulated desktop that falls back from the real one keeps the user's real secrets.
    if (realSecrets)
        p->credentials = own(*p, std::make_shared<KeychainCredentials>(*p->clock));
    else
        p->credentials = own(*p, std::make_shared<MemoryCredentials>());
    auto displays = std::make_shared<SimDisplays>();
    displays->setDisplays(scenario.displays());
    p->displays = own(*p, displays);
    p->displayServices = own(*p, std::make_shared<SimDisplayServices>(displays.get(), scenario));
    auto hubs = std::make_shared<SimUsbHubs>();
    hubs->setHubs(scenario.usbHubs());
    p->usbHubs = own(*p, hubs);
    auto perms = std::make_shared<SimPermissions>();
    perms->set(scenario.accessibility(), scenario.screenRecording());
    p->permissions = own(*p, perms);
    return p;
}

Platform& Platform::current()
{
    auto& c = kov::current();
    if (c.platform)
        return *c.platform;

    const QString choice = qEnvironmentVariable("KOVANTRI_PLATFORM");
    const QString scenario = qEnvironmentVariable("KOVANTRI_SIM");
    if (choice == QLatin1String("sim")) {
        c.platform = makeSimPlatform(scenario);
        return *c.platform;
    }
    if (choice.isEmpty()) {
        // Without a desktop or an external monitor, show the simulated one rather than
        // nothing; the user's settings file stays the real one.
        QString reason;
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            reason = QStringLiteral("no X11 display (DISPLAY is not set)");
        } else {
            LinuxDisplays probe;
            if (!probe.problem().isEmpty())
                reason = probe.problem();
            else if (!hasExternal(probe.online()))
                reason = QStringLiteral("no external monitor found");
        }
        if (!reason.isEmpty()) {
            c.fallbackReason = reason;
            c.platform = makeSimPlatform(scenario, std::make_shared<FileDefaults>(FileDefaults::standardPath()), true);
            return *c.platform;
        }
    }
    c.platform = makeLinuxPlatform();
    return *c.platform;
}

std::unique_ptr<Credentials> makeSessionCredentials() { return std::make_unique<MemoryCredentials>(false); }

void Platform::install(std::shared_ptr<Platform> platform)
{
    kov::current().platform = std::move(platform);
    kov::current().fallbackReason.clear();
}

QString Platform::fallbackReason() { return kov::current().fallbackReason; }

} // namespace kov
