#include "app/Application.h"

#include "app/Features.h"
#include "app/core/Localization.h"
#include "app/core/NetworkParts.h"
#include "app/diagnostics/DumpCommand.h"
#include "app/diagnostics/MonitorTestWindow.h"
#include "app/diagnostics/update/Updater.h"
#include "app/menu/KovantriApp.h"
#include "app/menu/MenuActions.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/menu/onboarding/Onboarding.h"
#include "app/menu/takeover/BrightnessTakeover.h"
#include "app/menu/OSD.h"
#include "app/menu/Identify.h"
#include "app/menu/presets/Presets.h"
#include "app/menu/presets/views/MultiMonitorBar.h"
#include "app/menu/presets/views/PresetsSection.h"
#include "app/menu/presets/views/ProfilesEditor.h"
#include "app/menu/presets/views/ScheduleEditor.h"
#include "app/monitors/ControllerEnvironment.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/StartupServices.h"
#include "app/monitors/UsbHubTrigger.h"
#include "app/monitors/audio/AudioRouter.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/settings/AmploView.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/GeneralSettings.h"
#include "app/settings/panes/MonitorsSettings.h"
#include "app/settings/panes/WindowsPane.h"
#include "app/tools/menubar/MenuBarClock.h"
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/MenuBarSpacers.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "app/tools/stats/StatsSettings.h"
#include "app/tools/windows/WindowManager.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "app/ui/Glass.h"
#include "platform/Clock.h"
#include "platform/Permissions.h"
#include "platform/LoginItem.h"
#include "platform/Platform.h"
#include "platform/UsbCDisplay.h"
#include "platform/UsbHubs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

namespace kov {

namespace {

Application* g_current = nullptr;

// The report of this computer's monitors must not be of simulated ones.
bool describesThisComputer(const QStringList& arguments)
{
    const auto request = DumpCommand::scan(arguments);
    return request && request->option == DumpCommand::Option::Dump;
}

// The search for monitors on the network, through the network parts, which it loads when it
// first searches (start-up does not): without them a search finds nothing.
class NetworkSearch final : public NetworkDiscoveryService {
public:
    explicit NetworkSearch(Clock& clock) : m_clock(clock) {}

    QCoro::Task<QList<NetworkDevice>> discover(double timeoutSeconds) override
    {
        if (!m_search) {
            if (const NetworkParts* parts = networkParts())
                m_search = parts->discovery(m_clock);
        }
        const std::shared_ptr<NetworkDiscoveryService> search = m_search;
        if (!search)
            co_return {};
        co_return co_await search->discover(timeoutSeconds);
    }

private:
    Clock& m_clock;
    std::shared_ptr<NetworkDiscoveryService> m_search;
};

std::shared_ptr<NetworkDiscoveryService> networkSearch(Clock& clock) { return std::make_shared<NetworkSearch>(clock); }

} // namespace

Application::Application(const QStringList& arguments, QObject* parent)
    : QObject(parent)
    , m_arguments(arguments)
    , m_platform(Platform::choose(describesThisComputer(arguments)))
    , m_environment(std::make_shared<ControllerEnvironment>())
    , m_actions(std::make_shared<MenuActions>())
    , m_mediaKeys(std::make_unique<MediaKeyController>(m_platform, [this] {
        // A key pressed before the monitors are known finds none; it never builds the manager.
        return m_manager ? m_manager->controllers() : QList<MonitorControllerPtr>();
    }))
    , m_takeover(std::make_unique<BrightnessTakeover>(m_platform, [this] {
        return m_manager ? m_manager->controllers() : QList<MonitorControllerPtr>();
    }))
    , m_onboarding(std::make_unique<Onboarding>(OnboardingServices{
          m_platform.clock, m_platform.defaults, m_platform.permissions, m_platform.loginItem, m_platform.processes,
          m_mediaKeys.get(), networkSearch(*m_platform.clock)}))
    , m_features(std::make_unique<Features>(
          Features::standard(Updater::shared(), [this] { return m_presets.get(); }, *m_mediaKeys)))
{
    g_current = this;
    m_features->onboarding = onboardingService(*m_onboarding);
    m_features->brightnessTakeover = takeoverService(*m_takeover);

    // The command line first: "--assign" ends the process here, other options queue
    // their work behind start-up.
    const auto request = DumpCommand::runIfRequested(arguments);

    QTextStream err(stderr);
    if (m_platform.simulated()) {
        err << "Kovantri is running on the simulated desktop";
        if (!Platform::fallbackReason().isEmpty())
            err << ": " << Platform::fallbackReason();
        err << "\n";
    }
    const QString gui = QGuiApplication::platformName();
    const bool offscreen = gui == QLatin1String("offscreen") || gui == QLatin1String("minimal");
    if (offscreen)
        err << "Kovantri: no display, the window is offscreen\n";
    err.flush();

    // What a controller asks while it runs its connect actions.
    m_environment->currentHubs = [hubs = m_platform.usbHubs] { return hubs->currentHubs(); };
    m_environment->now = [clock = m_platform.clock] { return clock->now(); };
    m_environment->usbCDisplay = [usbC = m_platform.usbCDisplay] { return usbC && usbC->connected(); };

    // Where the menu leads.
    connect(m_actions.get(), &MenuActions::settingsRequested, this,
            [](const QString& pane, const std::optional<QString>& monitorKey) {
                SettingsWindow::show(SettingsPanes::fromRawValue(pane).value_or(SettingsPane::General), monitorKey);
            });
    connect(m_actions.get(), &MenuActions::onboardingRequested, this,
            [onboarding = m_features->onboarding] { onboarding->show(); });
    connect(m_actions.get(), &MenuActions::monitorTestRequested, this,
            [](MonitorController* controller) { MonitorTestWindow::show(*controller); });
    // A test that changed a monitor's value puts it back before the program ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { MonitorTestWindow::closeAll(); });

    // The presets' rows of the menu and their editors in the settings window.
    m_actions->makeAllMonitorsBar = [this] {
        return new MultiMonitorBar(presets(), [](double seconds) { IdentifyMonitors::shared().show(seconds); });
    };
    m_actions->makeProfilesRow = [this, actions = m_actions.get()] {
        return new PresetsSection(presets(), [actions] { actions->showSettings(QStringLiteral("profiles")); });
    };
    SettingsWindow::setPaneBuilder(SettingsPane::Profiles,
                                   [this](SettingsNavigation&) { return new ProfilesEditor(presets(), displayManager()); });
    SettingsWindow::setPaneBuilder(SettingsPane::Monitors, [this](SettingsNavigation& nav) -> QWidget* {
        MonitorsPaneActions actions;
        actions.identify = [](double seconds) { IdentifyMonitors::shared().show(seconds); };
        actions.openMonitorTest = [](MonitorController& controller) { MonitorTestWindow::show(controller); };
        return new MonitorsSettings(nav, displayManager(), *m_platform.defaults, actions);
    });
    SettingsWindow::setPaneBuilder(SettingsPane::Amplo, [this](SettingsNavigation&) -> QWidget* {
        return new AmploSettings(audioRouter(), *m_platform.defaults,
                                 new ScheduleEditor(presets(), *m_platform.clock, *m_platform.timeZone));
    });

    // The General pane: the keys, the updater, the login item, the setup assistant, the takeover.
    SettingsWindow::setPaneBuilder(SettingsPane::General, [this](SettingsNavigation&) -> QWidget* {
        GeneralSettings::Services s;
        s.defaults = m_platform.defaults;
        s.clock = m_platform.clock;
        s.permissions = m_platform.permissions;
        s.updater = &Updater::shared();
        s.keys = m_mediaKeys.get();
        if (LoginItem* login = m_platform.loginItem) {
            s.launchAtLogin = [login] { return login->enabled(); };
            s.setLaunchAtLogin = [login](bool on) {
                QString error;
                return login->setEnabled(on, &error) ? QString() : (error.isEmpty() ? QStringLiteral("failed") : error);
            };
        }
        s.showOnboarding = [actions = m_actions.get()] { actions->showOnboarding(); };
        s.setTakeover = [takeover = m_features->brightnessTakeover](bool on) {
            if (on)
                takeover->start();
            else
                takeover->stop();
        };
        return new GeneralSettings(std::move(s));
    });

    // The Menu bar pane: one line per section, in the pane's order.
    SettingsWindow::setPaneBuilder(SettingsPane::MenuBar, [this](SettingsNavigation&) -> QWidget* {
        Clock* clock = m_platform.clock;
        return new MenuBarSettings({
            [clock] { return new ClockSettings(MenuBarClock::shared(), *clock); },
            [] { return new StatsSettings(SystemStats::shared()); },
            [clock] { return new HiderSettings(MenuBarHider::shared(), *clock); },
            [] { return new SpacerSettings(MenuBarSpacers::shared()); },
        });
    });

    // The brightness and volume keys: the menu's banner reads their switch and says why they
    // are not the app's; the desktop's own levels they change show on the indicator; and
    // they go back to the desktop when the program ends.
    MediaKeyController* keys = m_mediaKeys.get();
    m_actions->mediaKeysEnabled = [keys] { return keys->enabled(); };
    m_actions->mediaKeysProblem = [keys] { return keys->enabled() ? keys->problemText() : QString(); };
    connect(keys, &MediaKeyController::problemChanged, m_actions.get(), &MenuActions::mediaKeysChanged);
    connect(keys, &MediaKeyController::levelShowRequested, this,
            [](Control control, qint64 value, qint64 max, quint32 displayID) {
                OSD::shared().show(control, value, max, displayID);
            });
    connect(qApp, &QCoreApplication::aboutToQuit, keys, &MediaKeyController::stop);

    // The menu's banner shows a release that is ready to install; the menu knows no updater.
    Updater* updater = &Updater::shared();
    m_actions->availableUpdate = [updater] {
        const bool ready = updater->state().phase == Updater::Phase::Available && updater->latest();
        return ready ? updater->latest()->version : QString();
    };
    connect(updater, &Updater::changed, m_actions.get(), &MenuActions::updateChanged);

    // The Windows pane edits the window tools; its "Try again" looks again as the media keys do.
    SettingsWindow::setPaneBuilder(SettingsPane::Windows, [this, keys](SettingsNavigation&) {
        Permissions* permissions = m_platform.permissions;
        WindowsPaneEnvironment env;
        env.accessibility = [permissions] { return permissions->accessibility(); };
        env.grantAccessibility = [keys, permissions] {
            keys->start(true);
            permissions->requestAccessibility();
        };
        env.screenRecording = [] { return WindowSwitcher::shared().desktop().previewsAllowed(); };
        env.grantScreenRecording = [] {
            SwitcherDesktop& desktop = WindowSwitcher::shared().desktop();
            desktop.requestPreviews();
            return desktop.previewsAllowed();
        };
        return new WindowsSettings(WindowSwitcher::shared(), windowManager(), env);
    });

    // The scene: the display manager comes to life here, unless queued command-line work
    // reached it first. The command-line modes that only print or place overlays get no
    // panel: opening one would read every monitor again behind their back.
    m_scene = std::make_unique<KovantriApp>(m_actions);
    m_scene->install(!request || DumpCommand::showsPanel(request->option));
    // Without a tray (weston, GNOME without its AppIndicator extension) nothing in a panel
    // leads to the app: the terminal says where its menu went. An offscreen window is in
    // no place anyone can see; the line above said so.
    if (!m_scene->trayItem() && m_scene->panel() && m_scene->panel()->isVisible() && !offscreen)
        QTextStream(stderr) << "Kovantri: this desktop shows no tray; the menu is in the window titled Kovantri\n";

    if (qEnvironmentVariableIsSet("KOVANTRI_EXIT_WHEN_READY")) {
        // For the start-up benchmark: once the panel has been laid out, report and leave.
        QTimer::singleShot(0, this, [this] {
            if (QWidget* panel = m_scene->panel())
                panel->adjustSize();
            QTextStream(stderr) << "ready rss_kb=" << residentMemoryKb() << " uss_kb=" << privateMemoryKb() << "\n";
            QCoreApplication::exit(0);
        });
    }
}

Application::~Application()
{
    m_scene.reset();
    m_presets.reset();
    m_audioRouter.reset();
    m_windowManager.reset();
    m_manager.reset();
    if (g_current == this)
        g_current = nullptr;
}

Application* Application::current() { return g_current; }

namespace {

// The process-wide instances live in the assembly; asking for one before it exists is a
// programming error, named after the instance asked for.
Application& assembled(const char* who)
{
    Application* app = Application::current();
    if (!app)
        qFatal("%s::shared() needs the application to be assembled first", who);
    return *app;
}

} // namespace

DisplayManager& Application::displayManager()
{
    if (!m_manager)
        buildDisplayManager();
    return *m_manager;
}

Presets& Application::presets()
{
    if (!m_presets)
        buildDisplayManager();
    return *m_presets;
}

void Application::buildDisplayManager()
{
    // Start-up work that asked for the manager while it is being built would make a second one.
    if (m_buildingManager)
        qFatal("The display manager was asked for while it was being built");
    m_buildingManager = true;

    StartupServices services = StartupServices::empty();
    services.discovery = networkSearch(*m_platform.clock);
    services.monitorList = std::make_shared<MonitorList>(
        *m_platform.displays, [] { return AVServiceScanner::scan(); }, SettingsStore::shared(),
        BackendFactory::standard(), MonitorList::ScreenName{}, m_environment);
    services.usbHubTrigger =
        std::make_shared<UsbHubTrigger>(SettingsStore::shared(), BackendFactory::standard(), *m_platform.clock);
    registerStartup(services.startup, *m_features, *m_platform.defaults);

    m_manager = std::make_unique<DisplayManager>(m_platform, std::move(services), m_arguments);
    // The takeover polls only while there are monitors; it may have been turned on before
    // the manager's first list was there.
    connect(m_manager.get(), &DisplayManager::controllersChanged, m_takeover.get(),
            &BrightnessTakeover::controllersChanged);
    m_takeover->controllersChanged();
    // The brightness keys follow the monitors that can take them, and where the desktop
    // cannot say which screen shows which monitor, the one last worked on in the panel.
    DisplayManager* manager = m_manager.get();
    m_mediaKeys->setChosen([manager] { return manager->chosen(); });
    connect(manager, &DisplayManager::controllersChanged, m_mediaKeys.get(), &MediaKeyController::controllersChanged);
    m_mediaKeys->controllersChanged();
    // With the manager, so brightness sync follows the monitors from the first change on;
    // the manager's own start-up work reaches it only on later turns.
    m_presets = std::make_unique<Presets>(*m_platform.defaults, *m_platform.clock, *m_platform.timeZone, *m_manager);
    m_buildingManager = false;

    // Key steps and mutes show their level on the monitor that changed.
    connect(m_manager.get(), &DisplayManager::levelShowRequested, this,
            [](MonitorController* controller, Control control, qint64 value, qint64 max) {
                OSD::shared().show(control, value, max, controller->monitor().displayID);
            });
}

MediaKeyController& MediaKeyController::shared() { return assembled("MediaKeyController").mediaKeys(); }

BrightnessTakeover& BrightnessTakeover::shared() { return assembled("BrightnessTakeover").brightnessTakeover(); }

Onboarding& Onboarding::shared() { return assembled("Onboarding").onboarding(); }

AudioRouter& Application::audioRouter()
{
    if (!m_audioRouter) {
        DisplayManager& manager = displayManager();
        // The user's own default output outlives a crash only on the real desktop; a simulated
        // server starts afresh every run.
        const QString remembered = m_platform.name == QLatin1String("linux") ? RememberedOutput::standardPath() : QString();
        m_audioRouter = std::make_unique<AudioRouter>(*m_platform.audio, manager, *m_platform.defaults, *m_platform.clock,
                                                      m_platform.audioPlugIn, remembered);
    }
    return *m_audioRouter;
}

AudioRouter& AudioRouter::shared() { return assembled("AudioRouter").audioRouter(); }

WindowManager& Application::windowManager()
{
    if (!m_windowManager) {
        DisplayManager& manager = displayManager();
        m_windowManager = std::make_unique<WindowManager>(
            *m_platform.windows, *m_platform.keys, *m_platform.defaults, *m_platform.clock,
            [&manager] { return manager.controllers(); }, QCoreApplication::applicationPid());
    }
    return *m_windowManager;
}

WindowManager& WindowManager::shared() { return assembled("WindowManager").windowManager(); }

DisplayManager& DisplayManager::shared() { return assembled("DisplayManager").displayManager(); }

Presets& Presets::shared() { return assembled("Presets").presets(); }

} // namespace kov
