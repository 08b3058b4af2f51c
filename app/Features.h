#pragma once

#include "app/monitors/StartupServices.h"

#include <functional>
#include <memory>

namespace kov {

class Defaults;
class BrightnessTakeover;
class MediaKeyController;
class Onboarding;
class Presets;
class Updater;

// The operations of the features that the start-up calls, each behind a small interface so
// the assembled start-up can be checked with recording fakes.

class MediaKeysService {
public:
    virtual ~MediaKeysService() = default;
    virtual void start(bool prompt) = 0;
};

class OnboardingService {
public:
    virtual ~OnboardingService() = default;
    virtual void show() = 0;
};

class AudioRoutingService {
public:
    virtual ~AudioRoutingService() = default;
    virtual void installSystemListeners() = 0;
    virtual void start() = 0;
};

class PresetScheduleService {
public:
    virtual ~PresetScheduleService() = default;
    virtual void tick() = 0;
};

class BrightnessTakeoverService {
public:
    virtual ~BrightnessTakeoverService() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class MenuBarHiderService {
public:
    virtual ~MenuBarHiderService() = default;
    virtual bool enabled() const = 0;
    virtual void install() = 0;
};

// Statistics, clock and spacers: each shows or removes its items to match its settings.
class SyncedToolService {
public:
    virtual ~SyncedToolService() = default;
    virtual void sync() = 0;
};

class WindowManagerService {
public:
    virtual ~WindowManagerService() = default;
    virtual void registerHotKeys() = 0;
    virtual void monitorsChanged() = 0;
};

class WindowSwitcherService {
public:
    virtual ~WindowSwitcherService() = default;
    virtual void startIfEnabled() = 0;
};

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    virtual void start() = 0;
};

// The features the application is assembled from.
struct Features {
    std::shared_ptr<MediaKeysService> mediaKeys;
    std::shared_ptr<OnboardingService> onboarding;
    std::shared_ptr<AudioRoutingService> audioRouter;
    std::shared_ptr<PresetScheduleService> presets;
    std::shared_ptr<BrightnessTakeoverService> brightnessTakeover;
    std::shared_ptr<MenuBarHiderService> menuBarHider;
    std::shared_ptr<SyncedToolService> systemStats;
    std::shared_ptr<SyncedToolService> menuBarClock;
    std::shared_ptr<SyncedToolService> menuBarSpacers;
    std::shared_ptr<WindowManagerService> windowManager;
    std::shared_ptr<WindowSwitcherService> windowSwitcher;
    std::shared_ptr<UpdaterService> updater;

    // Every feature a service that does nothing: a start-up test sets the ones it records
    // and the others stay quiet.
    static Features standIns();
    // What the running app uses. The presets store is made with the display manager, so it is
    // asked for when needed; the first-run window and the brightness takeover are the
    // assembly's own, which sets them afterwards (onboardingService, takeoverService).
    static Features standard(Updater& updater, std::function<Presets*()> presets, MediaKeyController& mediaKeys);
};

// The schedule steps of the store the function gives when they run; before the store is
// made (the function gives none), a step does nothing.
std::shared_ptr<PresetScheduleService> presetSchedule(std::function<Presets*()> presets);

// The start-up's hands on the first-run window and the brightness takeover.
std::shared_ptr<OnboardingService> onboardingService(Onboarding& onboarding);
std::shared_ptr<BrightnessTakeoverService> takeoverService(BrightnessTakeover& takeover);

// Registers the features' start-up work at the display manager's fixed points: the keys
// during construction, the onboarding check on the next turn, then the other services in
// their order, and the window manager and the preset schedule after every display change
// or wake. The switches decide
// when the work runs, so a change made before then counts; one never written counts as off.
void registerStartup(StartupList& list, const Features& features, Defaults& defaults);

} // namespace kov
