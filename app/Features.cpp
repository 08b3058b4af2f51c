#include "app/Features.h"

#include "app/diagnostics/update/Updater.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/menu/onboarding/Onboarding.h"
#include "app/menu/takeover/BrightnessTakeover.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/tools/windows/WindowManager.h"
#include "app/tools/menubar/MenuBarClock.h"
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/MenuBarSpacers.h"
#include "app/settings/SettingsWindow.h"
#include "app/tools/stats/SystemStats.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "platform/Defaults.h"

namespace kov {

namespace {

class NoMediaKeys final : public MediaKeysService {
public:
    void start(bool) override {}
};
class NoOnboarding final : public OnboardingService {
public:
    void show() override {}
};
class NoAudioRouter final : public AudioRoutingService {
public:
    void installSystemListeners() override {}
    void start() override {}
};
class NoPresets final : public PresetScheduleService {
public:
    void tick() override {}
};
class NoBrightnessTakeover final : public BrightnessTakeoverService {
public:
    void start() override {}
    void stop() override {}
};
class NoMenuBarHider final : public MenuBarHiderService {
public:
    // Answering false makes the hider's start-up step skip install() altogether.
    bool enabled() const override { return false; }
    void install() override {}
};
// One class serves the statistics, the clock and the spacers, since start-up asks nothing of them
// but sync().
class NoSyncedTool final : public SyncedToolService {
public:
    void sync() override {}
};
class NoWindowManager final : public WindowManagerService {
public:
    void registerHotKeys() override {}
    void monitorsChanged() override {}
};
class NoWindowSwitcher final : public WindowSwitcherService {
public:
    void startIfEnabled() override {}
};
class NoUpdater final : public UpdaterService {
public:
    void start() override {}
};

// The menu-bar tools are made when start-up first reaches them.
class MenuBarHiderStart final : public MenuBarHiderService {
public:
    // The question itself goes to the shared hider, so the hider is reached even when the answer
    // is no and install() is not called.
    bool enabled() const override { return MenuBarHider::shared().enabled(); }
    void install() override { MenuBarHider::shared().install(); }
};
class SyncedToolStart final : public SyncedToolService {
public:
    explicit SyncedToolStart(std::function<void()> sync) : m_sync(std::move(sync)) {}
    // Runs the function unchecked, so the one handed in must not be empty: calling an empty
    // std::function throws std::bad_function_call.
    void sync() override { m_sync(); }

private:
    std::function<void()> m_sync;
};

// The router is made when start-up first reaches it, after the display manager it needs.
class AudioRouterStart final : public AudioRoutingService {
public:
    // shared() goes through the Application, which builds the display manager if there is none
    // yet. A call made while that manager is still being built ends in qFatal, so this must wait
    // for a later turn.
    void installSystemListeners() override { AudioRouter::shared().installSystemListeners(); }
    void start() override { AudioRouter::shared().start(); }
};

// The window manager is made when start-up first reaches it, after the display manager.
class WindowManagerStart final : public WindowManagerService {
public:
    void registerHotKeys() override { WindowManager::shared().registerHotKeys(); }
    void monitorsChanged() override { WindowManager::shared().monitorsChanged(); }
};

// The switcher is made when start-up first reaches it.
class WindowSwitcherStart final : public WindowSwitcherService {
public:
    void startIfEnabled() override { WindowSwitcher::shared().startIfEnabled(); }
};

class UpdaterStart final : public UpdaterService {
public:
    explicit UpdaterStart(Updater& updater) : m_updater(updater) {}
    void start() override { m_updater.start(); }

private:
    Updater& m_updater;
};

// Reaches the presets through a getter instead of Presets::shared(), which would build the display
// manager just to tick. The Application's getter returns null until the presets are made.
class PresetsTick final : public PresetScheduleService {
public:
    explicit PresetsTick(std::function<Presets*()> presets) : m_presets(std::move(presets)) {}
    void tick() override
    {
        // An empty getter must not be called, and a filled one may return null; both leave the
        // tick without effect. The getter is asked again on each tick, so presets made in the
        // meantime are found by the next one.
        if (Presets* store = m_presets ? m_presets() : nullptr)
            store->tick();
    }

private:
    std::function<Presets*()> m_presets;
};

class MediaKeysStart final : public MediaKeysService {
public:
    explicit MediaKeysStart(MediaKeyController& keys) : m_keys(keys) {}
    // Start-up passes false for the prompt, while the Windows pane's grant action calls the same
    // controller directly with true.
    void start(bool prompt) override { m_keys.start(prompt); }

private:
    // Not owned: the controller has to outlive every start-up step that still holds this adapter.
    MediaKeyController& m_keys;
};

class OnboardingShow final : public OnboardingService {
public:
    explicit OnboardingShow(Onboarding& onboarding) : m_onboarding(onboarding) {}
    void show() override { m_onboarding.show(); }

private:
    Onboarding& m_onboarding;
};

class TakeoverStart final : public BrightnessTakeoverService {
public:
    explicit TakeoverStart(BrightnessTakeover& takeover) : m_takeover(takeover) {}
    void start() override { m_takeover.start(); }
    void stop() override { m_takeover.stop(); }

private:
    BrightnessTakeover& m_takeover;
};

} // namespace

std::shared_ptr<OnboardingService> onboardingService(Onboarding& onboarding)
{
    return std::make_shared<OnboardingShow>(onboarding);
}

std::shared_ptr<BrightnessTakeoverService> takeoverService(BrightnessTakeover& takeover)
{
    return std::make_shared<TakeoverStart>(takeover);
}

std::shared_ptr<PresetScheduleService> presetSchedule(std::function<Presets*()> presets)
{
    return std::make_shared<PresetsTick>(std::move(presets));
}

Features Features::standIns()
{
    Features f;
    f.mediaKeys = std::make_shared<NoMediaKeys>();
    f.onboarding = std::make_shared<NoOnboarding>();
    f.audioRouter = std::make_shared<NoAudioRouter>();
    f.presets = std::make_shared<NoPresets>();
    f.brightnessTakeover = std::make_shared<NoBrightnessTakeover>();
    f.menuBarHider = std::make_shared<NoMenuBarHider>();
    f.systemStats = std::make_shared<NoSyncedTool>();
    f.menuBarClock = std::make_shared<NoSyncedTool>();
    f.menuBarSpacers = std::make_shared<NoSyncedTool>();
    f.windowManager = std::make_shared<NoWindowManager>();
    f.windowSwitcher = std::make_shared<NoWindowSwitcher>();
    f.updater = std::make_shared<NoUpdater>();
    return f;
}

Features Features::standard(Updater& updater, std::function<Presets*()> presets, MediaKeyController& mediaKeys)
{
    Features f = standIns();
    f.presets = presetSchedule(std::move(presets));
    f.mediaKeys = std::make_shared<MediaKeysStart>(mediaKeys);
    f.audioRouter = std::make_shared<AudioRouterStart>();
    f.windowManager = std::make_shared<WindowManagerStart>();
    f.windowSwitcher = std::make_shared<WindowSwitcherStart>();
    f.updater = std::make_shared<UpdaterStart>(updater);
    f.menuBarHider = std::make_shared<MenuBarHiderStart>();
    f.menuBarClock = std::make_shared<SyncedToolStart>([] { MenuBarClock::shared().sync(); });
    f.menuBarSpacers = std::make_shared<SyncedToolStart>([] { MenuBarSpacers::shared().sync(); });
    f.systemStats = std::make_shared<SyncedToolStart>([] {
        SystemStats& stats = SystemStats::shared();
        // The detail views lead to the statistics' settings.
        stats.setOpenSettings([] { SettingsWindow::show(SettingsPane::MenuBar); });
        // Comes last, so the way to the settings is in place before the statistics are synced.
        stats.sync();
    });
    return f;
}

// The steps share ownership of their services and stay usable after f is gone, but defaults is
// kept as a bare pointer and must outlive them.
void registerStartup(StartupList& list, const Features& f, Defaults& defaults)
{
    Defaults* settings = &defaults;
    // Reads the setting when a step runs, not when it is registered. An absent key counts as
    // false: onboarding is then shown, and the takeover is told to stop.
    auto flag = [settings](const char* key) { return settings->boolean(QLatin1String(key)).value_or(false); };

    list.add(StartupPhase::Construction, QStringLiteral("brightness and volume keys"),
             [keys = f.mediaKeys] { keys->start(false); });

    // "Done" is final: no permission here can be granted in a settings list and come back
    // later, and the keys' own state shows in the menu and the settings.
    list.add(StartupPhase::NextTurn, QStringLiteral("onboarding"), [onboarding = f.onboarding, flag] {
        if (!flag("onboarding.v1.done"))
            onboarding->show();
    });

    // Started whatever the switch says: with the routing off, the start gives back the output
    // a run that was killed while routing left on the virtual device.
    list.add(StartupPhase::LaterTurn, QStringLiteral("audio routing"), [audio = f.audioRouter] {
        audio->installSystemListeners();
        audio->start();
    });
    // The same tick is filed again under DisplayChange below, so tick() cannot count on being
    // called from one place.
    list.add(StartupPhase::LaterTurn, QStringLiteral("preset schedule"), [presets = f.presets] { presets->tick(); });
    list.add(StartupPhase::LaterTurn, QStringLiteral("brightness takeover"), [takeover = f.brightnessTakeover, flag] {
        // Both outcomes call the service, so stop() has to accept a takeover that this step never
        // started.
        if (flag("brightness.takeover.v2"))
            takeover->start();
        else
            takeover->stop();
    });
    list.add(StartupPhase::LaterTurn, QStringLiteral("menu-bar hider"), [hider = f.menuBarHider] {
        if (hider->enabled())
            hider->install();
    });
    list.add(StartupPhase::LaterTurn, QStringLiteral("system statistics"), [tool = f.systemStats] { tool->sync(); });
    list.add(StartupPhase::LaterTurn, QStringLiteral("menu-bar clock"), [tool = f.menuBarClock] { tool->sync(); });
    list.add(StartupPhase::LaterTurn, QStringLiteral("menu-bar spacers"), [tool = f.menuBarSpacers] { tool->sync(); });
    // The window layouts step below uses the same service: whichever of the two runs first makes
    // the window manager, and the other finds it there.
    list.add(StartupPhase::LaterTurn, QStringLiteral("window hot keys"),
             [windows = f.windowManager] { windows->registerHotKeys(); });
    list.add(StartupPhase::LaterTurn, QStringLiteral("window switcher"),
             [switcher = f.windowSwitcher] { switcher->startIfEnabled(); });
    list.add(StartupPhase::LaterTurn, QStringLiteral("updater"), [updater = f.updater] { updater->start(); });

    list.add(StartupPhase::DisplayChange, QStringLiteral("window layouts"),
             [windows = f.windowManager] { windows->monitorsChanged(); });
    // The periodic look does not run while the machine sleeps: a period that began meanwhile
    // is applied as soon as the monitors are back, not a minute later.
    list.add(StartupPhase::DisplayChange, QStringLiteral("preset schedule"), [presets = f.presets] { presets->tick(); });
}

} // namespace kov
