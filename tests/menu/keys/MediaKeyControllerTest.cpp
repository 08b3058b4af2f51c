#include "KeysRig.h"

#include "app/Features.h"
#include "app/diagnostics/update/Updater.h"
#include "platform/sim/SimKeys.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kov;
using namespace kov::test;

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kFine = Qt::ShiftModifier | Qt::AltModifier;
const QPoint onFirst{100, 100};   // DP-1: display 1
const QPoint onSecond{2000, 100}; // HDMI-1: display 2
const QPoint offScreens{-500, -500};

struct Output {
    const char* name = nullptr; // none: no default output
    SoundTransport transport = SoundTransport::Unknown;
};

MonitorSpec named(MonitorSpec s, const char* name, const char* customName = nullptr)
{
    s.name = name;
    s.customName = customName;
    return s;
}
MonitorSpec without(MonitorSpec s, Control control)
{
    s.values.remove(control);
    return s;
}
MonitorSpec silent(MonitorSpec s)
{
    s.answers = false;
    return s;
}

// One key press and where it lands. The desktop's panel stands at 32 of 64, its default
// output at half volume; the monitors at brightness 30 and volume 20 of 100.
struct RouteCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QPoint pointer;
    Output output;
    std::vector<MonitorSpec> monitors;
    bool owned;
    const char* shown; // the levels shown, "" for none
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class MediaKeyRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(MediaKeyRouting, KeyGoesToTheRightMonitorOrToTheDesktop)
{
    const RouteCase& c = GetParam();
    SimKeys sim;
    KeysRig rig(sim, c.monitors);
    rig.pointer = c.pointer;
    rig.setOutput(c.output.name, c.output.transport);
    rig.keys->start(false);
    ASSERT_TRUE(rig.keys->isRunning());

    ASSERT_TRUE(sim.press(KeyChord{c.key, c.modifiers}, true));
    rig.clock.advance(1000);
    EXPECT_EQ(rig.keys->lastKeyOwned(), c.owned);
    EXPECT_EQ(rig.take(), c.shown);

    // The key coming up decides nothing new and changes nothing.
    ASSERT_TRUE(sim.press(KeyChord{c.key, c.modifiers}, false));
    rig.clock.advance(1000);
    EXPECT_EQ(rig.keys->lastKeyOwned(), c.owned);
    EXPECT_EQ(rig.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaKeyRouting,
    ::testing::Values(
        // Brightness: the monitor under the pointer, a sixteenth of its range per step.
        RouteCase{"brightnessUpUnderPointer", Qt::Key_MonBrightnessUp, kNone, onFirst, {}, {dell(), lg()}, true,
                  "monitor 1 brightness 36/100"},
        RouteCase{"brightnessDownOnSecondScreen", Qt::Key_MonBrightnessDown, kNone, onSecond, {}, {dell(), lg()},
                  true, "monitor 2 brightness 24/100"},
        RouteCase{"shiftAndAltMakeAFineStep", Qt::Key_MonBrightnessUp, kFine, onFirst, {}, {dell(), lg()}, true,
                  "monitor 1 brightness 32/100"},
        RouteCase{"shiftAloneIsANormalStep", Qt::Key_MonBrightnessUp, Qt::ShiftModifier, onFirst, {}, {dell()}, true,
                  "monitor 1 brightness 36/100"},
        RouteCase{"altAloneIsANormalStep", Qt::Key_MonBrightnessUp, Qt::AltModifier, onFirst, {}, {dell()}, true,
                  "monitor 1 brightness 36/100"},
        // Nobody under the pointer: the built-in panel, as the desktop would.
        RouteCase{"pointerOffEveryScreen", Qt::Key_MonBrightnessUp, kNone, offScreens, {}, {dell(), lg()}, false,
                  "desktop 3 brightness 36/64"},
        RouteCase{"screenWithoutMonitor", Qt::Key_MonBrightnessUp, kNone, onSecond, {}, {dell()}, false,
                  "desktop 3 brightness 36/64"},
        RouteCase{"fineStepOnThePanel", Qt::Key_MonBrightnessDown, kFine, offScreens, {}, {dell()}, false,
                  "desktop 3 brightness 31/64"},
        RouteCase{"monitorWithoutMethodOrValues", Qt::Key_MonBrightnessUp, kNone, onFirst, {}, {silent(dell())}, false,
                  "desktop 3 brightness 36/64"},
        // A working method without a brightness value still takes the key; the step finds none.
        RouteCase{"methodButNoBrightnessYet", Qt::Key_MonBrightnessUp, kNone, onFirst, {},
                  {without(dell(), Control::Brightness)}, true, ""},
        // Volume: the monitor that plays the default output.
        RouteCase{"outputNameContainsMonitorName", Qt::Key_VolumeUp, kNone, onFirst,
                  {"LG ULTRAFINE (HDMI 2)", SoundTransport::Unknown}, {dell(), lg()}, true, "monitor 2 volume 21/100"},
        RouteCase{"letterCaseDoesNotMatter", Qt::Key_VolumeUp, kNone, onFirst, {"lg ultrafine", SoundTransport::Unknown},
                  {dell(), lg()}, true, "monitor 2 volume 21/100"},
        RouteCase{"monitorNameContainsOutputName", Qt::Key_VolumeDown, kNone, onFirst,
                  {"UltraFine", SoundTransport::Unknown}, {dell(), lg()}, true, "monitor 2 volume 19/100"},
        RouteCase{"customNameInOutputName", Qt::Key_VolumeUp, kNone, onFirst, {"Desk speakers", SoundTransport::Usb},
                  {dell(), named(lg(), "LG ULTRAFINE", "Desk")}, true, "monitor 2 volume 21/100"},
        RouteCase{"volumeStepsByOneEvenWhenFine", Qt::Key_VolumeDown, kFine, onFirst,
                  {"LG ULTRAFINE", SoundTransport::Hdmi}, {dell(), lg()}, true, "monitor 2 volume 19/100"},
        RouteCase{"hdmiOutputWithOneMonitor", Qt::Key_VolumeUp, kNone, onFirst, {"HDMI 0", SoundTransport::Hdmi}, {dell()},
                  true, "monitor 1 volume 21/100"},
        RouteCase{"displayPortOutputWithOneMonitor", Qt::Key_VolumeUp, kNone, onFirst,
                  {"Digital Output", SoundTransport::DisplayPort}, {lg()}, true, "monitor 2 volume 21/100"},
        // Nobody plays the output: the desktop's own volume, a sixteenth per step.
        RouteCase{"hdmiOutputWithTwoMonitors", Qt::Key_VolumeUp, kNone, onFirst, {"HDMI 0", SoundTransport::Hdmi},
                  {dell(), lg()}, false, "desktop 0 volume 56/100"},
        RouteCase{"usbHeadsetSharesNoName", Qt::Key_VolumeDown, kNone, onFirst, {"Jabra Evolve 65", SoundTransport::Usb},
                  {dell()}, false, "desktop 0 volume 44/100"},
        RouteCase{"noDefaultOutput", Qt::Key_VolumeUp, kNone, onFirst, {}, {dell()}, false, ""},
        RouteCase{"monitorWithoutVolume", Qt::Key_VolumeUp, kNone, onFirst, {"LG ULTRAFINE", SoundTransport::Hdmi},
                  {without(lg(), Control::Volume)}, false, "desktop 0 volume 56/100"},
        // An empty name is no name, not a part of every name.
        RouteCase{"emptyMonitorNameMatchesNothing", Qt::Key_VolumeUp, kNone, onFirst, {"Jabra Evolve 65", SoundTransport::Usb},
                  {named(dell(), "")}, false, "desktop 0 volume 56/100"},
        RouteCase{"emptyCustomNameMatchesNothing", Qt::Key_VolumeUp, kNone, onFirst, {"Jabra Evolve 65", SoundTransport::Usb},
                  {named(dell(), "DELL U2720Q", "")}, false, "desktop 0 volume 56/100"},
        RouteCase{"blankOutputNameMatchesNothing", Qt::Key_VolumeUp, kNone, onFirst, {" ", SoundTransport::Usb},
                  {dell()}, false, "desktop 0 volume 56/100"},
        // Mute: the monitor's volume to zero, or the desktop's mute.
        RouteCase{"muteOnTheMonitor", Qt::Key_VolumeMute, kNone, onFirst, {"LG ULTRAFINE", SoundTransport::Hdmi},
                  {dell(), lg()}, true, "monitor 2 volume 0/100"},
        RouteCase{"muteOnTheDesktop", Qt::Key_VolumeMute, kFine, onFirst, {"Jabra Evolve 65", SoundTransport::Usb},
                  {dell()}, false, "desktop 0 volume 0/100"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    KeyChord chord;
    bool down;
    std::optional<MediaKeyController::Action> action;
};

using Kind = MediaKeyController::Action::Kind;

} // namespace

TEST(MediaKeyDecode, KeysAndModifiersMakeActions)
{
    const DecodeCase cases[] = {
        {{Qt::Key_VolumeUp, kNone}, true, {{Kind::Volume, true, false}}},
        {{Qt::Key_VolumeDown, kFine}, true, {{Kind::Volume, false, true}}},
        {{Qt::Key_MonBrightnessUp, Qt::AltModifier}, true, {{Kind::Brightness, true, false}}},
        {{Qt::Key_MonBrightnessDown, kFine | Qt::ControlModifier}, true, {{Kind::Brightness, false, true}}},
        {{Qt::Key_VolumeMute, kFine}, true, {{Kind::Mute, false, false}}},
        {{Qt::Key_VolumeMute, kNone}, false, {{Kind::ConsumedKeyUp, false, false}}},
        {{Qt::Key_MonBrightnessUp, kFine}, false, {{Kind::ConsumedKeyUp, false, false}}},
        // Function keys stay ordinary keys here, and other keys are none of ours.
        {{Qt::Key_F14, kNone}, true, std::nullopt},
        {{Qt::Key_F15, kNone}, true, std::nullopt},
        {{Qt::Key_A, kNone}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.chord.key));
        EXPECT_EQ(MediaKeyController::decode(c.chord, c.down), c.action);
    }
    // Every taken chord decodes.
    for (const KeyChord& chord : MediaKeyController::chords())
        EXPECT_TRUE(MediaKeyController::decode(chord, true));
    EXPECT_EQ(MediaKeyController::chords().size(), 20);
}

TEST(MediaKeys, AKeyUpIsSwallowedExactlyWhenItsKeyDownWasTaken)
{
    SimKeys sim;
    KeysRig rig(sim, {dell()});
    rig.keys->start(false);
    const KeyChord up{Qt::Key_MonBrightnessUp, kNone};

    // Nothing went down since launch: the key-up is not ours.
    sim.press(up, false);
    EXPECT_FALSE(rig.keys->lastKeyOwned());

    sim.press(up, true);
    EXPECT_TRUE(rig.keys->lastKeyOwned());
    sim.press(up, false);
    EXPECT_TRUE(rig.keys->lastKeyOwned());

    rig.pointer = offScreens;
    sim.press(up, true);
    EXPECT_FALSE(rig.keys->lastKeyOwned());
    sim.press(up, false);
    EXPECT_FALSE(rig.keys->lastKeyOwned());

    // Every repeat of a held key is a step of its own.
    rig.pointer = onFirst;
    rig.take();
    for (int i = 0; i < 3; ++i)
        sim.press(up, true);
    rig.clock.advance(1000);
    EXPECT_EQ(rig.take(), "monitor 1 brightness 42/100; monitor 1 brightness 48/100; monitor 1 brightness 54/100");
    EXPECT_EQ(rig.monitors.first()->values().value(Control::Brightness).current, 54);
}

TEST(MediaKeys, StartTakesEveryChordOnceAndStopGivesThemBack)
{
    SimKeys sim;
    KeysRig rig(sim);
    QSignalSpy running(rig.keys.get(), &MediaKeyController::runningChanged);
    rig.keys->start(false);
    EXPECT_TRUE(rig.keys->isRunning());
    EXPECT_EQ(sim.grabbedChords(), MediaKeyController::chords());
    EXPECT_EQ(rig.sound.follows(), 1) << "the default output is followed once the keys are ours";

    rig.keys->start(true); // already running: nothing happens
    EXPECT_EQ(sim.grabCount(), 1);

    sim.press({Qt::Key_MonBrightnessUp, kNone});
    rig.keys->stop();
    EXPECT_FALSE(rig.keys->isRunning());
    EXPECT_TRUE(sim.grabbedChords().isEmpty());
    EXPECT_TRUE(rig.keys->lastKeyOwned()) << "stop leaves the last decision alone";
    EXPECT_FALSE(sim.tap({Qt::Key_MonBrightnessUp, kNone})) << "the key is the desktop's again";
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(rig.keys->problem(), MediaKeyController::Problem::None);
}

TEST(MediaKeys, SwitchedOffMeansNoPromptAndNoKeys)
{
    struct Switch {
        QJsonValue stored;
        bool enabled;
    };
    for (const Switch& s : {Switch{QJsonValue(false), false}, Switch{QJsonValue(true), true},
                            Switch{QJsonValue(QStringLiteral("no")), true}, Switch{QJsonValue(0), true},
                            Switch{QJsonValue(QJsonValue::Undefined), true}}) {
        SimKeys sim;
        KeysRig rig(sim);
        rig.permissions.set(false, false);
        if (!s.stored.isUndefined())
            rig.defaults.setValue("mediaKeys.enabled", s.stored);
        EXPECT_EQ(rig.keys->enabled(), s.enabled);
        rig.keys->start(true);
        EXPECT_EQ(rig.keys->isRunning(), s.enabled);
        EXPECT_EQ(rig.permissions.accessibility(), s.enabled) << "the prompt comes only with the keys on";
        EXPECT_EQ(rig.clock.pendingCount(), 0);
    }
}

TEST(MediaKeys, KeysHeldElsewhereAreNamedAndTriedAgainEveryFiveSeconds)
{
    SimKeys sim;
    sim.holdElsewhere({{Qt::Key_VolumeMute, kNone}, {Qt::Key_VolumeUp, Qt::ShiftModifier}, {Qt::Key_VolumeUp, kNone}});
    KeysRig rig(sim);
    QSignalSpy problems(rig.keys.get(), &MediaKeyController::problemChanged);
    rig.keys->start(false);
    EXPECT_FALSE(rig.keys->isRunning());
    EXPECT_TRUE(sim.grabbedChords().isEmpty()) << "nothing is taken half";
    EXPECT_EQ(rig.keys->problem(), MediaKeyController::Problem::HeldElsewhere);
    EXPECT_EQ(rig.keys->heldElsewhere(), (QList<Qt::Key>{Qt::Key_VolumeUp, Qt::Key_VolumeMute}));
    EXPECT_EQ(rig.keys->problemText(), "Another program holds these keys: Volume Up, Mute");
    EXPECT_EQ(problems.count(), 1);

    // Tried again every five seconds, with one retry pending however often start is called.
    rig.keys->start(false);
    rig.keys->start(true);
    EXPECT_EQ(rig.clock.pendingCount(), 1);
    rig.clock.advance(MediaKeyController::retryMs);
    EXPECT_FALSE(rig.keys->isRunning());
    EXPECT_EQ(problems.count(), 1) << "the same keys are still held";

    // A stop does not end the retries while the keys stay switched on.
    rig.keys->stop();
    sim.releaseElsewhere();
    rig.clock.advance(MediaKeyController::retryMs - 1);
    EXPECT_FALSE(rig.keys->isRunning());
    rig.clock.advance(1);
    EXPECT_TRUE(rig.keys->isRunning());
    EXPECT_EQ(rig.keys->problem(), MediaKeyController::Problem::None);
    EXPECT_EQ(rig.keys->problemText(), "");
    EXPECT_EQ(rig.clock.pendingCount(), 0);
}

TEST(MediaKeys, RetriesEndWhenTheKeysAreSwitchedOff)
{
    SimKeys sim;
    sim.setUnavailable(true);
    KeysRig rig(sim);
    rig.keys->start(false);
    EXPECT_EQ(rig.keys->problem(), MediaKeyController::Problem::Unavailable);
    rig.clock.advance(3 * MediaKeyController::retryMs);
    rig.defaults.setBool("mediaKeys.enabled", false);
    sim.setUnavailable(false);
    rig.clock.advance(3 * MediaKeyController::retryMs);
    EXPECT_FALSE(rig.keys->isRunning());
    EXPECT_EQ(rig.clock.pendingCount(), 0);
    EXPECT_EQ(sim.grabCount(), 0);
}

TEST(MediaKeys, AWaylandSessionLeavesTheKeysToTheDesktopAndSaysSo)
{
    SimKeys sim;
    sim.setUnsupported(true);
    KeysRig rig(sim);
    rig.keys->start(true);
    EXPECT_FALSE(rig.keys->isRunning());
    EXPECT_EQ(rig.keys->problem(), MediaKeyController::Problem::Unsupported);
    EXPECT_TRUE(rig.keys->problemText().contains("Wayland"));
    EXPECT_EQ(rig.clock.pendingCount(), 0) << "no retries: nothing will change while the session runs";
}

TEST(MediaKeys, AFailingKeyHandlerGivesEveryKeyBack)
{
    SimKeys sim;
    KeysRig rig(sim);
    bool fail = false;
    MediaKeyController keys(rig.platform, [&] {
        if (fail)
            throw std::runtime_error("monitor list is broken");
        return rig.monitors;
    }, [&] { return rig.pointer; });
    keys.start(false);
    ASSERT_TRUE(keys.isRunning());
    ASSERT_TRUE(sim.tap({Qt::Key_MonBrightnessUp, kNone}));

    fail = true;
    QSignalSpy lost(&sim, &Keys::grabLost);
    EXPECT_TRUE(sim.press({Qt::Key_MonBrightnessUp, kNone}));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(keys.isRunning());
    EXPECT_EQ(keys.problem(), MediaKeyController::Problem::HandlerFailed);
    EXPECT_FALSE(keys.problemText().isEmpty());
    EXPECT_TRUE(sim.grabbedChords().isEmpty());
    EXPECT_FALSE(sim.tap({Qt::Key_MonBrightnessUp, kNone})) << "the key is the desktop's again";
    EXPECT_EQ(rig.clock.pendingCount(), 0);
}

TEST(MediaKeys, TheKeysGoBackWhenTheControllerEnds)
{
    SimKeys sim;
    {
        KeysRig rig(sim);
        rig.keys->start(false);
        ASSERT_FALSE(sim.grabbedChords().isEmpty());
    }
    EXPECT_TRUE(sim.grabbedChords().isEmpty());
}

TEST(MediaKeys, TheAssembledStartUpTakesTheKeys)
{
    SimKeys sim;
    KeysRig rig(sim);
    Updater updater(rig.clock);
    StartupList list;
    registerStartup(list, Features::standard(updater, {}, *rig.keys), rig.defaults);
    list.run(StartupPhase::Construction);
    EXPECT_TRUE(rig.keys->isRunning());
    EXPECT_EQ(sim.grabbedChords(), MediaKeyController::chords());
}

TEST(MediaKeys, ScenarioKeysArePlayedOnTheClock)
{
    const auto scenario = QJsonDocument::fromJson(R"({
        "heldElsewhere": [{"key": "mute", "modifiers": ["shift"]}, {"key": "nosuchkey"}],
        "presses": [{"at": 1.5, "key": "brightnessUp", "modifiers": ["shift", "alt"]},
                    {"at": 2, "key": "brightnessDown", "modifiers": ["hyper"]},
                    {"at": -1, "key": "brightnessDown"}]
    })").object();
    VirtualClock script;
    SimKeys sim(&script, scenario);
    KeysRig rig(sim);
    rig.keys->start(false);
    EXPECT_EQ(rig.keys->heldElsewhere(), QList<Qt::Key>{Qt::Key_VolumeMute});

    sim.releaseElsewhere();
    rig.clock.advance(MediaKeyController::retryMs);
    ASSERT_TRUE(rig.keys->isRunning());
    script.advance(1499);
    EXPECT_EQ(rig.take(), "");
    script.advance(10000);
    EXPECT_EQ(rig.take(), "monitor 1 brightness 32/100");
}

namespace {

// The rig's displays with nothing saying which screen shows them (XWayland, Xvfb, outputs
// without EDID): the monitors on no screen, the panel still there.
void screensUnknown(KeysRig& rig)
{
    QList<DisplayInfo> list = rig.displays.online();
    for (DisplayInfo& d : list) {
        d.screenName.clear();
        d.connector.clear();
    }
    rig.displays.setDisplays(list);
}

} // namespace

// Where the desktop cannot say which screen shows which monitor, a brightness key acts on
// the one monitor that takes it, or the one last chosen in the panel, or the first; the
// indicator is asked for on that monitor (and so comes on the main screen).
TEST(MediaKeys, WhereScreensAreUnknownBrightnessActsOnTheMonitors)
{
    const struct {
        const char* what;
        std::vector<MonitorSpec> monitors;
        QPoint pointer;
        quint32 chosen; // zero while none is chosen yet
        const char* shown;
    } cases[] = {
        {"one monitor", {dell()}, onFirst, 0, "monitor 1 brightness 36/100"},
        {"one monitor, pointer on no screen", {lg()}, offScreens, 0, "monitor 2 brightness 36/100"},
        {"two monitors, none chosen: the first", {dell(), lg()}, onSecond, 0, "monitor 1 brightness 36/100"},
        {"two monitors, the second chosen", {dell(), lg()}, onFirst, 2, "monitor 2 brightness 36/100"},
        {"only one of two takes keys", {silent(dell()), lg()}, onFirst, 1, "monitor 2 brightness 36/100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimKeys sim;
        KeysRig rig(sim, c.monitors);
        screensUnknown(rig);
        rig.pointer = c.pointer;
        rig.keys->setChosen([&rig, id = c.chosen]() -> MonitorControllerPtr {
            for (const auto& m : rig.monitors) {
                if (m->monitor().displayID == id)
                    return m;
            }
            return nullptr;
        });
        rig.keys->start(false);
        ASSERT_TRUE(sim.press({Qt::Key_MonBrightnessUp, kNone}, true));
        rig.clock.advance(1000);
        EXPECT_TRUE(rig.keys->lastKeyOwned());
        EXPECT_EQ(rig.take(), c.shown);
    }
}

// The brightness keys are taken only while something can take them: no monitor that
// answers and no panel backlight leaves them to the desktop; a monitor that starts to
// answer takes them, and one that goes away gives them back.
TEST(MediaKeys, BrightnessKeysAreTakenOnlyWhileSomethingTakesThem)
{
    SimKeys sim;
    KeysRig rig(sim, {silent(dell())});
    rig.platform.panelBrightness = nullptr;
    screensUnknown(rig);
    rig.keys->controllersChanged();
    rig.keys->start(false);
    ASSERT_TRUE(rig.keys->isRunning());
    EXPECT_EQ(sim.grabbedChords(), MediaKeyController::chords(false));
    EXPECT_FALSE(sim.tap({Qt::Key_MonBrightnessUp, kNone})) << "the key is the desktop's";

    spawn(rig.monitors.first()->refresh());
    rig.clock.runPending();
    EXPECT_EQ(sim.grabbedChords(), MediaKeyController::chords());
    EXPECT_TRUE(sim.press({Qt::Key_MonBrightnessUp, kNone}, true));
    rig.clock.advance(1000);
    EXPECT_EQ(rig.take(), "monitor 1 brightness 36/100");

    rig.monitors.clear();
    rig.keys->controllersChanged();
    EXPECT_EQ(sim.grabbedChords(), MediaKeyController::chords(false));
    EXPECT_TRUE(rig.keys->isRunning());
}
