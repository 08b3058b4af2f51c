#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace kov {

class Clock;
class Defaults;
class Displays;
class UsbHubs;
class Permissions;
class DisplayServices;
class Credentials;
class LocalTimeZone;
class Keys;
class PanelBrightness;
class SoundOutput;
class Audio;
class AudioPlugIn;
class UsbCDisplay;
class TrayHost;
class Installation;
class LoginItem;
class Processes;
class SystemBrightness;
class Windows;
class StatusItems;
class DesktopPages;
class HostCounters;

// The services the app gets from the operating system, chosen once at start-up.
// Tests build their own bundle from fakes and pass it to the objects they test.
struct Platform {
    QString name; // "linux" or "sim"
    // Why the scenario file could not be used (the built-in one stands in); empty if it could.
    QString scenarioError;
    Clock* clock = nullptr;
    Defaults* defaults = nullptr;
    Displays* displays = nullptr;
    UsbHubs* usbHubs = nullptr;
    Permissions* permissions = nullptr;
    // The monitors' DDC/CI channels, found from the display connectors.
    DisplayServices* displayServices = nullptr;
    // The secret store for network pairing credentials.
    Credentials* credentials = nullptr;
    // The zone of the user's local time of day.
    LocalTimeZone* timeZone = nullptr;
    // Global keys (media keys, hot keys).
    Keys* keys = nullptr;
    // The default sound output and a built-in panel's backlight: what the desktop's own
    // volume and brightness keys change.
    SoundOutput* soundOutput = nullptr;
    PanelBrightness* panelBrightness = nullptr;
    // The audio server: output devices, volumes, streams.
    Audio* audio = nullptr;
    // The audio server's own form of the virtual output device, installed for this user.
    AudioPlugIn* audioPlugIn = nullptr;
    // Whether a display hangs off a USB-C port of this computer.
    UsbCDisplay* usbCDisplay = nullptr;
    // What the desktop's tray does with the app's icon.
    TrayHost* trayHost = nullptr;
    // Where the program is installed, for the updater; null: it cannot update itself.
    Installation* installation = nullptr;
    // The host's processor, memory, power, disk and network counters.
    HostCounters* hostCounters = nullptr;
    // Whether the desktop starts the app at login.
    LoginItem* loginItem = nullptr;
    // The programs running now.
    Processes* processes = nullptr;
    // The desktop's own software brightness of each display.
    SystemBrightness* systemBrightness = nullptr;
    // Other programs' windows: the focused one, the list, moving them; the screens' areas.
    Windows* windows = nullptr;
    // The menu bar's status area: our own items, and other programs' items.
    StatusItems* statusItems = nullptr;
    // Pages of the desktop's own programs (date and time settings, calendar).
    DesktopPages* desktopPages = nullptr;

    // Keeps the services above alive for as long as the bundle lives; they go in the
    // reverse order of their making, so the clock outlives what uses it.
    std::vector<std::shared_ptr<void>> owned;
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    ~Platform()
    {
        while (!owned.empty())
            owned.pop_back();
    }

    bool simulated() const { return name == QLatin1String("sim"); }

    // The bundle of this process: the one chosen or installed before, else chosen now as
    // choose(false) does.
    static Platform& current();
    // Chooses the bundle of this process once, from KOVANTRI_PLATFORM and the desktop
    // (choosePlatform below), and makes it current; later calls return the current one.
    // describesThisComputer: the command line's report of this computer's monitors.
    static Platform& choose(bool describesThisComputer);
    // Makes the given bundle the process bundle (tests).
    static void install(std::shared_ptr<Platform> platform);
    // Why the simulated desktop stands in for the real one; empty when it does not.
    static QString fallbackReason();
};

// What decides the platform of a process.
struct PlatformChoice {
    // KOVANTRI_PLATFORM: "sim", "linux" (or any other text) or empty.
    QString requested;
    // An X server answers, or a Wayland session runs.
    bool displayPresent = false;
    // An external monitor is connected now. It does not decide: a desktop without one stays
    // the real one and monitors appear when plugged in, so start-up does not look.
    bool externalMonitor = false;
    // The command line's report of this computer's monitors.
    bool describesThisComputer = false;
};

// "linux" or "sim": the simulated desktop when asked for, or when there is no display at all
// and nothing asked for the real one; the real desktop in every other case.
QString choosePlatform(const PlatformChoice& choice);

// Ends the event loop (as QCoreApplication::quit does) on SIGTERM, SIGINT and SIGHUP, which
// session and service managers send, so quitting work (settings not yet written) runs. A
// second signal before the loop has ended ends the process at once. Call once, after the
// application object exists.
void installQuitOnSignals();

// Before the GUI starts: the GUI platforms to try, in turn, so that the start never ends
// for want of one: Wayland and X11 where they answer, and the offscreen platform last, so
// the app still starts without a display (and can say why). True when a desktop display
// comes first.
bool prepareGuiEnvironment();

// Whether translucent windows really show what is behind them (a compositing manager
// runs, or the platform composites by itself).
bool compositingActive();

// The process's resident memory in KiB (0 when unknown).
qint64 residentMemoryKb();
// The memory this process alone holds (its private pages), in KiB; 0 when unknown.
qint64 privateMemoryKb();

// Builders used by current(); also for tests that want the real ones.
std::shared_ptr<Platform> makeLinuxPlatform();
// scenarioPath empty: the built-in two-monitor scenario. defaults null: kept in memory.
// realSecrets: the Secret Service rather than an in-memory store.
std::shared_ptr<Platform> makeSimPlatform(const QString& scenarioPath = {}, std::shared_ptr<Defaults> defaults = nullptr,
                                          bool realSecrets = false);

} // namespace kov
