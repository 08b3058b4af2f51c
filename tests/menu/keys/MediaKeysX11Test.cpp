/*
 * Tests the media keys with real key grabs on the X server, while the monitors, defaults and clock
 * behind them are simulated. A typed key passes from LinuxKeys through MediaKeyController to a
 * monitor's controller, which writes to the simulated monitor, and DisplayManager's
 * levelShowRequested brings up the indicator. KeysDesktop does this wiring but leaves the keys
 * untaken, so a test sets up its rivals first and then calls start(). Grabs belong to the X server
 * and not to a test object, so the order in which rivals and the controller take and release them
 * decides the outcomes.
 */
#include "app/core/Localization.h"
#include "app/menu/MenuView.h"
#include "app/menu/OSD.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/Fixtures.h"
#include "fixtures/RivalKeys.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimLevels.h"
#include "platform/sim/SimPlatform.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// The simulated desktop's monitors behind the real X server's keys: the first simulated
// display is on the X screen, so the pointer can be put on it.
struct KeysDesktop {
    // Stands still until a test advances it, so a retry of the keys happens when the test asks for
    // it. The members below are declared in order of use: destruction runs backwards, and the
    // manager and the key controller go before the clock, defaults and keys they point to.
    VirtualClock clock;
    MemoryDefaults defaults;
    SimPermissions permissions;
    SimDisplays displays;
    SimUsbHubs hubs;
    SimSoundOutput sound;
    SimPanelBrightness panel;
    LinuxKeys keys;
    SettingsStore store{defaults};
    std::shared_ptr<SimDisplayServices> services;
    std::shared_ptr<ControllerEnvironment> env = std::make_shared<ControllerEnvironment>();
    Platform platform;
    std::unique_ptr<DisplayManager> manager;
    std::unique_ptr<MediaKeyController> mediaKeys;
    // Finds the screen for a display id by its connector name; the constructor gives the first
    // display the name of the real primary screen.
    OSD osd{clock, [this](quint32 id) { return displays.connectorOf(id); }};

    KeysDesktop()
    {
        const auto scenario = SimScenario::builtIn();
        auto list = scenario.displays();
        // The list is a local copy, so the name has to be changed before setDisplays hands it
        // over.
        list[0].screenName = QGuiApplication::primaryScreen()->name();
        displays.setDisplays(list);
        services = std::make_shared<SimDisplayServices>(&displays, scenario, std::make_shared<VirtualSleeper>());
        platform.name = "sim";
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.displays = &displays;
        platform.usbHubs = &hubs;
        platform.permissions = &permissions;
        platform.displayServices = services.get();
        platform.keys = &keys;
        platform.soundOutput = &sound;
        platform.panelBrightness = &panel;
        // Starts from no services at all and adds just the monitor list, which scans the simulated
        // display services.
        StartupServices s = StartupServices::empty();
        s.monitorList = std::make_shared<MonitorList>(
            displays, [this] { return AVServiceScanner::scan(services.get()); }, store, BackendFactory::standard(),
            MonitorList::ScreenName{}, env);
        // Built once the platform's pointers above are filled in, because the manager and the key
        // controller get their devices through it.
        manager = std::make_unique<DisplayManager>(platform, s, QStringList{"kovantri", "--test"});
        // As the application connects them: the real pointer, and the indicator.
        mediaKeys = std::make_unique<MediaKeyController>(platform, [this] { return manager->controllers(); });
        QObject::connect(manager.get(), &DisplayManager::levelShowRequested,
                         [this](MonitorController* c, Control control, qint64 value, qint64 max) {
                             osd.show(control, value, max, c->monitor().displayID);
                         });
        // Blocks until the first scan is through, so controllers() is filled when the constructor
        // returns; first() relies on that.
        QCoro::waitFor(manager->refreshAll());
    }

    // Runs the event loop until no controller is busy, so that work in progress does not meet
    // members that are already destroyed. The result is dropped: after five seconds the teardown
    // goes on without failing the test.
    ~KeysDesktop()
    {
        (void)QTest::qWaitFor([&] {
            return std::none_of(manager->controllers().begin(), manager->controllers().end(),
                                [](const auto& c) { return c->busy(); });
        }, 5000);
    }

    // Needs a list that is not empty.
    MonitorControllerPtr first() const { return manager->controllers().first(); }
    // Reads the value from the simulated monitor itself, not from the controller's own record, so
    // a match proves that the write arrived. Empty when the monitor has no such value.
    std::optional<qint64> simulatedBrightness() const
    {
        const auto v = services->monitor(1)->value(0x10);
        return v ? std::optional<qint64>(v->current) : std::nullopt;
    }
};

} // namespace

TEST(MediaKeysX11, TheBrightnessKeyStepsTheMonitorUnderThePointerAndShowsTheIndicator)
{
    KeysDesktop desk;
    // simulatedBrightness() reads monitor 1, so the first controller has to be that same display.
    ASSERT_EQ(desk.first()->monitor().displayID, 1u);
    const ControlValue before = desk.first()->values().value(Control::Brightness);
    // The maximum is the divisor of the fraction expected from the indicator.
    ASSERT_GT(before.max, 0);
    desk.mediaKeys->start(false);
    ASSERT_TRUE(desk.mediaKeys->isRunning()) << desk.mediaKeys->problemText().toStdString();

    // The key acts on the monitor under the pointer, and the first display carries this screen's
    // name, so the middle of the screen selects it.
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    typeKeys({"XF86MonBrightnessUp"});
    // The sum is not limited to the maximum, so the scenario's start value must leave room for
    // this step and the fine one after it.
    const qint64 stepped = before.current + MonitorController::stepSize(before.max, false);
    // The key travels through the X server and the write follows through the event loop, so this
    // waits in real time; the virtual clock has no part in it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.simulatedBrightness() == stepped; }, 5000))
        << "the simulated monitor stands at " << desk.simulatedBrightness().value_or(-1);
    EXPECT_TRUE(desk.mediaKeys->lastKeyOwned());
    ASSERT_TRUE(desk.osd.visible());
    EXPECT_EQ(desk.osd.model().control(), Control::Brightness);
    EXPECT_DOUBLE_EQ(desk.osd.model().fraction(), double(stepped) / double(before.max));
    EXPECT_EQ(desk.osd.panel()->screen(), QGuiApplication::primaryScreen());

    // Shift and Alt: a fine step.
    typeKeys({"shift+alt+XF86MonBrightnessUp"});
    // Counted from the coarse step's result, since both presses act on the same monitor.
    const qint64 fine = stepped + MonitorController::stepSize(before.max, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.simulatedBrightness() == fine; }, 5000));
    // The panel has to be on the screen and painted before it is grabbed for the picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.osd.panel(), 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(desk.osd.panel()->grab().save(kov::test::screenshotDir() + "/media-key-indicator-x11.png"));
}

TEST(MediaKeysX11, AKeyAnotherClientHoldsLeavesEveryKeyFreeAndIsTriedAgain)
{
    KeysDesktop desk;
    auto rival = std::make_unique<RivalKeys>();
    // A single chord with Shift is enough: if one chord cannot be had, start() takes none of them.
    ASSERT_TRUE(rival->grab({Qt::Key_VolumeMute, Qt::ShiftModifier}));
    desk.mediaKeys->start(false);
    EXPECT_FALSE(desk.mediaKeys->isRunning());
    EXPECT_EQ(desk.mediaKeys->problem(), MediaKeyController::Problem::HeldElsewhere);
    // Reports the key without its modifiers, so the rival's Shift+Mute appears as plain Mute.
    EXPECT_EQ(desk.mediaKeys->heldElsewhere(), QList<Qt::Key>{Qt::Key_VolumeMute});
    EXPECT_EQ(desk.mediaKeys->problemText(), L10n::format(L10n::text("Another program holds these keys: %@"),
                                                          {L10n::text("Mute")}));

    // Nothing was taken half: a third client gets every other chord.
    QList<KeyChord> others = MediaKeyController::chords();
    others.removeAll(KeyChord{Qt::Key_VolumeMute, Qt::ShiftModifier});
    {
        RivalKeys third;
        // grabAll returns the chords it could not get, so an empty list means that all of them
        // were free. The third client ends with this block; otherwise its grabs would stand in the
        // way of the retry below.
        EXPECT_EQ(third.grabAll(others), QList<KeyChord>{});
    }

    // The other program lets go; the next try, five seconds on, takes the keys.
    rival.reset();
    // The retry runs inside advance(), so the rival must have let go before this.
    desk.clock.advance(MediaKeyController::retryMs);
    EXPECT_TRUE(desk.mediaKeys->isRunning());
    EXPECT_EQ(desk.mediaKeys->problem(), MediaKeyController::Problem::None);
}

TEST(MediaKeysX11, AfterStopAnotherClientCanTakeEveryKey)
{
    KeysDesktop desk;
    desk.mediaKeys->start(false);
    ASSERT_TRUE(desk.mediaKeys->isRunning());
    {
        RivalKeys rival;
        // The full list coming back means the rival got none of the chords, as the controller
        // holds them all.
        EXPECT_EQ(rival.grabAll(MediaKeyController::chords()), MediaKeyController::chords());
    }
    desk.mediaKeys->stop();
    RivalKeys rival;
    EXPECT_EQ(rival.grabAll(MediaKeyController::chords()), QList<KeyChord>{});

    // And when the controller ends without a stop, as at quit.
    rival.ungrabAll();
    // The rival has just released its grabs; with them in place this start would fail.
    desk.mediaKeys->start(false);
    ASSERT_TRUE(desk.mediaKeys->isRunning());
    desk.mediaKeys.reset();
    EXPECT_EQ(rival.grabAll(MediaKeyController::chords()), QList<KeyChord>{});
}

// The menu's banner while another program holds keys, light and dark, in the language of
// this run (the German run re-executes this test with LANGUAGE=de).
TEST(MediaKeysX11, TheMenuBannerNamesTheKeysHeldElsewhere)
{
    const QString lang = kov::test::screenshotLanguage();
    KeysDesktop desk;
    // Set before the view is built, so that it takes setup as finished and keeps the banner for
    // the keys.
    desk.defaults.setBool("onboarding.v1.done", true);
    auto actions = std::make_shared<MenuActions>();
    // The closures below keep this bare pointer. The desk is declared before the actions and the
    // view, so it outlives both.
    MediaKeyController* keys = desk.mediaKeys.get();
    actions->mediaKeysEnabled = [keys] { return keys->enabled(); };
    // An empty text stands for no problem, so switching the keys off clears the banner even while
    // another program holds them.
    actions->mediaKeysProblem = [keys] { return keys->enabled() ? keys->problemText() : QString(); };
    QObject::connect(keys, &MediaKeyController::problemChanged, actions.get(), &MenuActions::mediaKeysChanged);

    MenuView view(*desk.manager, desk.defaults, desk.permissions, actions);
    view.show();
    // After setup the keys' problem is the banner's own text, said once.
    auto* problem = view.findChild<QLabel*>("bannerText");
    ASSERT_TRUE(problem);
    EXPECT_FALSE(view.rows().permissionBanner);

    RivalKeys rival;
    // Two different keys are held, so the text must list more than the first one found.
    ASSERT_TRUE(rival.grab({Qt::Key_MonBrightnessUp, Qt::NoModifier}));
    ASSERT_TRUE(rival.grab({Qt::Key_VolumeDown, Qt::AltModifier}));
    keys->start(false);
    // The open menu follows at once.
    EXPECT_TRUE(view.rows().permissionBanner);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_FALSE(view.findChild<QLabel*>("mediaKeysProblem")->isVisible());
    EXPECT_EQ(problem->text(), keys->problemText());
    EXPECT_TRUE(problem->text().contains(MediaKeyController::keyName(Qt::Key_VolumeDown)));

    QCoreApplication::processEvents();
    for (bool dark : {false, true}) {
        const QPalette palette = dark ? kov::test::darkPalette() : QApplication::palette();
        view.setPalette(palette);
        // The window grows with the banner once the window manager has answered.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // A controller still at work could change the rows between the two pictures, so the
            // wait covers idle controllers as well as the final size.
            const auto& list = desk.manager->controllers();
            return view.size() == view.sizeHint()
                && std::none_of(list.begin(), list.end(), [](const auto& c) { return c->busy(); });
        }, 5000));
        QCoreApplication::processEvents();
        const QString file = kov::test::screenshotDir() + QStringLiteral("/menu-keys-held-%1-%2.png").arg(dark ? "dark" : "light", lang);
        ASSERT_TRUE(view.grab().save(file));
    }

    // Switched off, the held keys are no reason for a banner.
    desk.defaults.setBool("mediaKeys.enabled", false);
    // The view asks the closures again on this signal, which the test sends itself after writing
    // the default.
    emit actions->mediaKeysChanged();
    EXPECT_FALSE(view.rows().permissionBanner);
    rival.ungrabAll(); // the German run holds them itself

    EXPECT_EQ(kov::test::runScreenshotsInGerman("MediaKeysX11.TheMenuBannerNamesTheKeysHeldElsewhere", "menu-keys-held-light-de.png"), "");
}
