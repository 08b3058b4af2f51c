/*
 * Builds the set of services the app reaches the desktop through, either on the real Linux desktop
 * or on a simulated one described by a scenario. The first call to Platform::choose() reads the
 * environment, probes for a display where that matters, lets choosePlatform() decide and keeps the
 * result for the whole process; later calls return that same object. The two make functions fill a
 * Platform with plain pointers, while its owned list keeps the objects behind them alive. Services
 * take references to ones built earlier, so the order of construction matters. Platform::install()
 * puts a ready-made platform in the same place.
 */
#include "platform/Platform.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/SoundOutput.h"
#include "platform/linux/Desktop.h"
#include "platform/linux/KeychainCredentials.h"
#include "platform/linux/LinuxAudio.h"
#include "platform/linux/LinuxAudioPlugIn.h"
#include "platform/linux/LinuxDisplayServices.h"
#include "platform/linux/DrmDisplays.h"
#include "platform/linux/LinuxDisplays.h"
#include "platform/linux/LinuxInstallation.h"
#include "platform/linux/LinuxHostCounters.h"
#include "platform/linux/LinuxLocalTimeZone.h"
#include "platform/linux/LinuxLoginItem.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/LinuxSessionInstance.h"
#include "platform/linux/LinuxSystemBrightness.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/LinuxPanelBrightness.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/LinuxDesktopPages.h"
#include "platform/linux/LinuxStatusItems.h"
#include "platform/linux/LinuxTrayHost.h"
#include "platform/linux/LinuxUsbCDisplay.h"
#include "platform/linux/LinuxUsbHubs.h"
#include "platform/linux/LinuxWindows.h"
#include "platform/linux/QuitSignals.h"
#include "platform/SessionInstance.h"
#include "platform/sim/MemoryCredentials.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimAudioPlugIn.h"
#include "platform/sim/SimDesktopServices.h"
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimHostCounters.h"
#include "platform/sim/SimLocalTimeZone.h"
#include "platform/sim/SimKeys.h"
#include "platform/sim/SimLevels.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimWindows.h"
#include "platform/sim/SimStatusItems.h"

#include <QDBusConnection>
#include <QStandardPaths>

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include <algorithm>

namespace kov {

namespace {

// The process-wide choice. A null platform means nothing has been chosen yet; fallbackReason is
// filled only when the simulation stands in for a display that was not found.
struct Current {
    std::shared_ptr<Platform> platform;
    QString fallbackReason;
};

Current& current()
{
    // Built at the first call, so code that runs during static initialisation elsewhere can
    // already use it.
    static Current c;
    return c;
}

// Shares ownership of a service with the platform and hands back its plain pointer, still of the
// concrete type, so one line can both store the object and set the field. The pointer is good for
// as long as owned keeps its entry.
template <typename T>
T* own(Platform& p, std::shared_ptr<T> object)
{
    p.owned.push_back(object);
    return object.get();
}

} // namespace

std::shared_ptr<Platform> makeLinuxPlatform()
{
    auto p = std::make_shared<Platform>();
    p->name = QStringLiteral("linux");
    // The clock comes first: settings, credentials, audio and sound output below are built from
    // *p->clock, which would dereference an unset pointer if they moved above this line.
    p->clock = own(*p, std::make_shared<SystemClock>());
    p->defaults = own(*p, std::make_shared<FileDefaults>(FileDefaults::standardPath(), *p->clock));
    // One reading of the connectors serves the displays list and the DDC scan of a reload.
    const auto connectors = std::make_shared<drm::ConnectorReader>(QStringLiteral("/sys/class/drm"), true);
    p->displays = own(*p, std::make_shared<LinuxDisplays>(nullptr, connectors));
    p->usbHubs = own(*p, std::make_shared<LinuxUsbHubs>());
    p->permissions = own(*p, std::make_shared<LinuxPermissions>());
    p->displayServices = own(*p, std::make_shared<LinuxDisplayServices>(connectors, QStringLiteral("/dev")));
    p->credentials = own(*p, std::make_shared<KeychainCredentials>(*p->clock));
    p->timeZone = own(*p, std::make_shared<LinuxLocalTimeZone>());
    p->keys = own(*p, std::make_shared<LinuxKeys>());
    p->panelBrightness = own(*p, std::make_shared<LinuxPanelBrightness>());
    p->audio = own(*p, std::make_shared<LinuxAudio>(*p->clock));
    p->audioPlugIn = own(*p, std::make_shared<LinuxAudioPlugIn>(LinuxAudioPlugIn::standardPaths()));
    // The keys' view of the default output shares the audio service's server connection.
    p->soundOutput = own(*p, std::make_shared<AudioSoundOutput>(*p->audio, *p->clock));
    p->usbCDisplay = own(*p, std::make_shared<LinuxUsbCDisplay>());
    p->trayHost = own(*p, std::make_shared<LinuxTrayHost>());
    p->installation = own(*p, std::make_shared<LinuxInstallation>());
    p->loginItem = own(*p, std::make_shared<LinuxLoginItem>());
    p->processes = own(*p, std::make_shared<LinuxProcesses>());
    p->systemBrightness = own(*p, std::make_shared<LinuxSystemBrightness>());
    p->windows = own(*p, std::make_shared<LinuxWindows>());
    // Takes the value of p->trayHost at this moment, so the tray host has to be made before the
    // status items.
    p->statusItems = own(*p, std::make_shared<LinuxStatusItems>(QDBusConnection::sessionBus(), p->trayHost));
    p->desktopPages = own(*p, std::make_shared<LinuxDesktopPages>());
    p->hostCounters = own(*p, std::make_shared<LinuxHostCounters>());
    return p;
}

// Null defaults and realSecrets are separate switches: the first picks settings in memory, seeded
// from the scenario, the second picks the user's keychain over secrets in memory. The fallback in
// choose() passes a settings file and true.
std::shared_ptr<Platform> makeSimPlatform(const QString& scenarioPath, std::shared_ptr<Defaults> defaults,
                                          bool realSecrets)
{
    const SimScenario scenario = scenarioPath.isEmpty() ? SimScenario::builtIn() : SimScenario::load(scenarioPath);
    auto p = std::make_shared<Platform>();
    p->name = QStringLiteral("sim");
    // A scenario that reports an error does not stop the build; the platform is completed from
    // what the scenario holds and carries the error along for whoever asks.
    p->scenarioError = scenario.error;
    p->clock = own(*p, std::make_shared<SystemClock>());
    if (!defaults) {
        // Only defaults kept in memory start from the scenario's; a real settings file is
        // never written over.
        defaults = std::make_shared<MemoryDefaults>();
        // Kept in a named object so that begin() and end() below belong to the same one.
        const QJsonObject seed = scenario.defaults();
        for (auto it = seed.begin(); it != seed.end(); ++it)
            defaults->setValue(it.key(), it.value());
    }
    p->defaults = own(*p, defaults);
    // A simulated desktop that falls back from the real one keeps the user's real secrets.
    if (realSecrets)
        p->credentials = own(*p, std::make_shared<KeychainCredentials>(*p->clock));
    else
        p->credentials = own(*p, std::make_shared<MemoryCredentials>());
    // Lists the screens Qt knows, in Qt's order. Without an application object, or with a plain
    // QCoreApplication as in a command-line run, the cast gives null and the list stays empty,
    // since QGuiApplication::screens() needs a GUI application.
    auto displays = std::make_shared<SimDisplays>([] {
        QStringList names;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            for (const QScreen* s : QGuiApplication::screens())
                names << s->name();
        }
        return names;
    });
    displays->setDisplays(scenario.displays());
    displays->setNames(scenario.names());
    p->displays = own(*p, displays);
    // Display services, audio, the script and system brightness all get this same SimDisplays
    // object, so they work on one simulated display list. The plain pointer holds because owned
    // has its share already.
    p->displayServices = own(*p, std::make_shared<SimDisplayServices>(displays.get(), scenario));
    auto hubs = std::make_shared<SimUsbHubs>();
    hubs->setHubs(scenario.usbHubs());
    p->usbHubs = own(*p, hubs);
    auto perms = std::make_shared<SimPermissions>();
    perms->set(scenario.accessibility(), scenario.screenRecording());
    p->permissions = own(*p, perms);
    p->timeZone = own(*p, std::make_shared<SimLocalTimeZone>());
    // A key the scenario leaves out gives an undefined value, and toObject() or toArray() turns
    // that into an empty one, so a scenario without "keys" still gets a SimKeys, built from an
    // empty object.
    const QJsonObject& document = scenario.document;
    p->keys = own(*p, std::make_shared<SimKeys>(p->clock, document.value(QStringLiteral("keys")).toObject()));
    p->soundOutput = own(*p, std::make_shared<SimSoundOutput>(document.value(QStringLiteral("soundOutput")).toObject()));
    p->panelBrightness = own(*p, std::make_shared<SimPanelBrightness>(document.value(QStringLiteral("panel")).toObject()));
    p->audio = own(*p, std::make_shared<SimAudio>(*p->clock, displays.get()));
    p->audioPlugIn = own(*p, std::make_shared<SimAudioPlugIn>(*p->audio));
    // No field of the platform points to the script, so the returned pointer is dropped and the
    // owned list alone keeps it alive. It needs the clock, displays and hubs made above.
    own(*p, std::make_shared<SimScript>(*p->clock, *displays, *hubs, scenario.events()));
    p->usbCDisplay = own(*p, std::make_shared<SimUsbCDisplay>(scenario.usbCDisplay()));
    p->trayHost = own(*p, std::make_shared<SimTrayHost>());
    p->installation = own(*p, std::make_shared<SimInstallation>());
    p->loginItem = own(*p, std::make_shared<SimLoginItem>());
    p->processes = own(*p, std::make_shared<SimProcesses>(document.value(QStringLiteral("processes")).toArray()));
    p->systemBrightness = own(*p, std::make_shared<SimSystemBrightness>(displays.get()));
    p->windows = own(*p, std::make_shared<SimWindows>(document.value(QStringLiteral("windows")).toObject()));
    p->hostCounters =
        own(*p, std::make_shared<SimHostCounters>(*p->clock, document.value(QStringLiteral("host")).toObject()));
    // Filled through its concrete type before it goes into the field.
    auto bar = std::make_shared<SimStatusItems>();
    bar->addScenarioApplications(document.value(QStringLiteral("statusItems")));
    p->statusItems = own(*p, bar);
    p->desktopPages = own(*p, std::make_shared<SimDesktopPages>());
    return p;
}

// Decides from its argument alone, without touching the environment, so each combination can be
// tried directly.
QString choosePlatform(const PlatformChoice& choice)
{
    if (choice.requested == QLatin1String("sim"))
        return QStringLiteral("sim");
    // All three must hold. With nothing requested and no display, an ordinary run gets "sim", but
    // a run that describes this computer gets "linux", as simulated hardware would be a wrong
    // answer there.
    if (choice.requested.isEmpty() && !choice.displayPresent && !choice.describesThisComputer)
        return QStringLiteral("sim");
    // Any other request lands here too, with or without a display: the comparison is exact, so
    // "Sim" gives "linux".
    return QStringLiteral("linux");
}

// The argument counts only in the call that makes the choice. A run that describes this computer
// must therefore call this with true before anything calls current(), which would settle the
// choice with false.
Platform& Platform::choose(bool describesThisComputer)
{
    // Qualified, because inside a member function plain current() would find Platform::current(),
    // which calls back into this one.
    auto& c = kov::current();
    if (c.platform)
        return *c.platform;

    PlatformChoice choice;
    choice.requested = qEnvironmentVariable("KOVANTRI_PLATFORM");
    choice.describesThisComputer = describesThisComputer;
    // Why there is no display, for the notice; only looked for when it can decide.
    QString noDisplay;
    if (choice.requested.isEmpty() && !describesThisComputer) {
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
            // A throwaway reader, used just to learn whether the X server can be reached; an empty
            // problem means it can. The platform makes its own LinuxDisplays later.
            LinuxDisplays probe;
            choice.displayPresent = probe.displayProblem().isEmpty();
            noDisplay = probe.displayProblem();
        } else {
            // With WAYLAND_DISPLAY=wayland-0 and no answer there, the notice becomes "no X11
            // display (DISPLAY is not set); the Wayland display wayland-0 does not answer".
            noDisplay = QStringLiteral("no X11 display (DISPLAY is not set)");
        }
        // A Wayland session is a display only when its compositor answers.
        if (waylandDisplayAnswers())
            choice.displayPresent = true;
        else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !choice.displayPresent)
            noDisplay += QStringLiteral("; the Wayland display %1 does not answer").arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
    }

    const QString scenario = qEnvironmentVariable("KOVANTRI_SIM");
    if (choosePlatform(choice) == QLatin1String("linux")) {
        c.platform = makeLinuxPlatform();
    } else if (choice.requested == QLatin1String("sim")) {
        // Simulation on request is no fallback, so no reason is recorded.
        c.platform = makeSimPlatform(scenario);
    } else {
        // Standing in for a missing display, the simulation keeps the user's real settings
        // file and secrets.
        c.fallbackReason = noDisplay;
        // The settings file needs a clock before the platform and its own clock exist, hence a
        // second one.
        auto clock = std::make_shared<SystemClock>();
        c.platform = makeSimPlatform(scenario, std::make_shared<FileDefaults>(FileDefaults::standardPath(), *clock), true);
        // First, so it outlives the settings file's final write.
        c.platform->owned.insert(c.platform->owned.begin(), clock);
    }
    return *c.platform;
}

Platform& Platform::current() { return choose(false); }

// The simulated desktop is a process on Linux too: it ends the same way.
void installQuitOnSignals() { installLinuxQuitOnSignals(); }

// Works without a chosen platform. With a runtime directory of /run/user/1000 the folder passed is
// /run/user/1000/kovantri.
SessionClaim claimSessionInstance()
{
    // The runtime directory, or Qt's fallback folder of the user's own where the session
    // names none.
    return claimLinuxSessionInstance(QDBusConnection::sessionBus(),
                                     QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                                         + QStringLiteral("/kovantri"));
}

// Each call makes a new store that belongs to the caller, apart from the platform's credentials.
std::unique_ptr<Credentials> makeSessionCredentials() { return std::make_unique<MemoryCredentials>(false); }

// Drops this file's share of the former platform, so references from earlier choose() calls stay
// valid only while someone else holds it. After installing null, the next choose() decides afresh.
void Platform::install(std::shared_ptr<Platform> platform)
{
    kov::current().platform = std::move(platform);
    kov::current().fallbackReason.clear();
}

// Does not trigger the choice itself: before choose() has run this is empty, just as when no
// fallback was needed.
QString Platform::fallbackReason() { return kov::current().fallbackReason; }

} // namespace kov
