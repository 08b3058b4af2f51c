/*
 * Drives a window switcher with simulated keys and checks what it shows, what it does to windows
 * and what it keeps hold of. A key step goes into the simulated keyboard, the switcher answers by
 * moving its selection or showing its panel, and a recording desktop lists each raise, close or
 * quit as text. A table replays whole key sequences; the separate tests cover settings, taking the
 * trigger, giving back the keyboard, previews and layout. Timed behaviour runs on a virtual clock
 * that the tests advance by hand, so retries and watchdogs need no real waiting. Where something
 * must be set up before the switcher exists, a test builds the parts itself instead of using the
 * rig.
 */
#include "SwitcherRig.h"

#include "app/tools/windows/switcher/SwitcherPanel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <variant>

using namespace kov;
using namespace kov::test;

namespace {

constexpr auto kAlt = Qt::AltModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kMeta = Qt::MetaModifier;
constexpr auto kCtrl = Qt::ControlModifier;

// One step of the user's hands: modifiers held from now on, or a key typed with them.
struct Hold {
    // The complete set held from this step on, not a change to the earlier one: Hold{} lets go of
    // everything, and Hold{kShift} after Hold{kAlt | kShift} means Alt went up.
    Qt::KeyboardModifiers modifiers;
};
using Step = std::variant<Hold, Qt::Key>;

// Windows front to back: 1 Editor (pid 10), 2 Terminal (20), 3 Editor (10), 4 Browser (30).
struct KeyCase {
    const char* name;
    bool group;
    WindowSwitcher::Trigger trigger;
    std::vector<Step> steps;
    // In order, and compared as a whole, so an extra or repeated action fails the case. The number
    // after "raise" or "close" is a window id, the one after "quit" is a pid.
    QStringList actions;     // what was done to windows
    bool showing;            // the panel is up at the end
    // Zero-based index into the rows. It is compared only if the panel is up or some action was
    // recorded, so in cases such as EscapeCancels the value is not checked.
    int selection;           // at the end
    // Compared even after the panel is hidden, because the switcher keeps its last rows: a plain
    // switch still ends with all four. It is empty where the switcher never opened.
    QList<quint64> rows;     // the rows at the end
    qint64 expanded;         // the open group's pid, 0 for none
    // GoogleTest finds this by argument lookup and prints the case name in failure messages;
    // without it the parameter would be dumped as raw bytes.
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

constexpr auto opt = WindowSwitcher::Trigger::option;
constexpr auto cmd = WindowSwitcher::Trigger::command;
// The table copies these lists during static initialisation, which follows the order of definition
// only within one source file. Keep them here, ahead of the table.
const QList<quint64> all{1, 2, 3, 4};
const QList<quint64> groups{1, 2, 4};

// Indices can be traced by hand. Tab opens at 1 and Shift+Tab at the last row. In
// ArrowsWrapAtBothEnds the selection goes 1, 2, 3, then wraps to 0, back to 3, and on to 2 and 1.
// In WOnTheLastRowKeepsTheSelectionInside index 3 is gone after the close, so the selection falls
// to 2. Quitting pid 10 removes windows 1 and 3 together, which leaves {2, 4}.
const KeyCase kKeyCases[] = {
    {"ReleaseRaisesTheWindowBehind", false, opt, {Hold{kAlt}, Qt::Key_Tab, Hold{}}, {"raise 2"}, false, 1, all, 0},
    {"TabTwiceRaisesTheThird", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Tab, Hold{}}, {"raise 3"}, false, 2, all, 0},
    {"ShiftTabStartsAtTheBack", false, opt, {Hold{kAlt | kShift}, Qt::Key_Tab, Hold{}}, {"raise 4"}, false, 3, all, 0},
    {"ShiftTabInsideMovesBack", false, opt, {Hold{kAlt}, Qt::Key_Tab, Hold{kAlt | kShift}, Qt::Key_Tab}, {}, true, 0, all, 0},
    {"LettingGoOfShiftDoesNotSwitch", false, opt, {Hold{kAlt | kShift}, Qt::Key_Tab, Hold{kAlt}}, {}, true, 3, all, 0},
    {"TriggerUpWithShiftStillHeldSwitches", false, opt, {Hold{kAlt | kShift}, Qt::Key_Tab, Hold{kShift}}, {"raise 4"}, false, 3, all, 0},
    {"EscapeCancels", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Escape, Hold{}}, {}, false, 1, all, 0},
    {"ArrowsWrapAtBothEnds", false, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Right, Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left, Qt::Key_Left}, {}, true, 1, all, 0},
    {"ReturnSwitchesAtOnce", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Return}, {"raise 2"}, false, 1, all, 0},
    {"WClosesTheSelectedWindow", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_W}, {"close 2"}, true, 1, {1, 3, 4}, 0},
    {"WOnTheLastRowKeepsTheSelectionInside", false, opt, {Hold{kAlt | kShift}, Qt::Key_Tab, Qt::Key_W}, {"close 4"}, true, 2, {1, 2, 3}, 0},
    {"QQuitsTheApplication", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Q}, {"quit 10"}, true, 0, {2, 4}, 0},
    {"OtherKeysAreSwallowedAndDoNothing", false, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_A, Qt::Key_F5, Qt::Key_1}, {}, true, 1, all, 0},
    {"ControlAltTabIsNotTheSwitchers", false, opt, {Hold{kCtrl | kAlt}, Qt::Key_Tab, Hold{}}, {}, false, 0, {}, 0},
    {"MetaTabIsNotTheOptionTrigger", false, opt, {Hold{kMeta}, Qt::Key_Tab, Hold{}}, {}, false, 0, {}, 0},
    {"AltTabIsNotTheCommandTrigger", false, cmd, {Hold{kAlt}, Qt::Key_Tab, Hold{}}, {}, false, 0, {}, 0},
    {"MetaAltTabIsNotTheCommandTrigger", false, cmd, {Hold{kMeta | kAlt}, Qt::Key_Tab, Hold{}}, {}, false, 0, {}, 0},
    {"MetaTabWithTheCommandTrigger", false, cmd, {Hold{kMeta}, Qt::Key_Tab, Hold{}}, {"raise 2"}, false, 1, all, 0},
    // Grouped: the editor's two windows are one row, shown as its front window.
    {"GroupsShowOneRowPerApplication", true, opt, {Hold{kAlt}, Qt::Key_Tab}, {}, true, 1, groups, 0},
    {"SpaceOpensAGroup", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space}, {}, true, 0, {1, 3}, 10},
    {"SpaceOnAPlainRowSwitches", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Space}, {"raise 2"}, false, 1, groups, 0},
    {"SpaceInsideAGroupSwitches", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space},
     {"raise 3"}, false, 1, {1, 3}, 0},
    {"TriggerReleasedMidGroupRaisesTheGroupsWindow", true, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_Tab, Hold{}}, {"raise 3"}, false, 1, {1, 3}, 0},
    {"EscapeLeavesTheGroupThenCancels", true, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_Escape}, {}, true, 0, groups, 0},
    {"SecondEscapeHidesWithoutSwitching", true, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Escape, Hold{}}, {}, false, 0, groups, 0},
    {"BackspaceLeavesTheGroup", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_Backspace}, {}, true, 0, groups, 0},
    {"BackspaceWithoutAGroupDoesNothing", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Backspace}, {}, true, 1, groups, 0},
    {"WOnAGroupQuitsTheApplication", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_W}, {"quit 10"}, true, 0, {2, 4}, 0},
    {"WInsideAGroupClosesOneWindow", true, opt, {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_W}, {"close 1"}, true, 0, {3}, 10},
    // The closed window still counts until the next show: the group row stays a group.
    {"AClosedWindowCountsUntilTheNextShow", true, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_W, Qt::Key_Escape}, {"close 1"}, true, 0, groups, 0},
    {"ClosingTheLastRowOfAGroupHides", true, opt,
     {Hold{kAlt}, Qt::Key_Tab, Qt::Key_Left, Qt::Key_Space, Qt::Key_W, Qt::Key_W, Hold{}}, {"close 1", "close 3"}, false, 0, {}, 0},
};

// Holds no state: every case builds its own rig, so no held key or open panel leaks from one
// sequence into the next.
class SwitcherKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SwitcherKeys, SequenceGivesSelectionActionAndPanel)
{
    const KeyCase& c = GetParam();
    SwitcherRig rig(c.group, c.trigger);
    // Stops here if the trigger was not taken, since every later check would then fail for that
    // one reason.
    ASSERT_TRUE(rig.sw->running());
    for (const Step& step : c.steps) {
        if (const auto* hold = std::get_if<Hold>(&step))
            rig.keys.hold(hold->modifiers);
        else
            rig.keys.type(std::get<Qt::Key>(step));
        // Work the switcher has put on the clock gets its turn before the next key, so each step
        // starts from the settled result of the one before.
        rig.clock.runPending();
    }
    EXPECT_EQ(rig.desktop.actions, c.actions);
    EXPECT_EQ(rig.sw->showing(), c.showing);
    // After a cancel, or when the trigger did not match, no selection was acted on, so its
    // leftover value is not part of the contract.
    if (c.showing || !c.actions.isEmpty()) {
        EXPECT_EQ(rig.sw->selection(), c.selection);
    }
    EXPECT_EQ(rig.shownIds(), c.rows);
    // No open group reads as 0, which works because none of the pids used here is 0. A switch made
    // inside a group closes it even though its rows stay listed: SpaceInsideAGroupSwitches ends
    // with rows {1, 3} and 0.
    EXPECT_EQ(rig.sw->expandedPid().value_or(0), c.expanded);
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses instead of text.
    if (c.name == std::string("AClosedWindowCountsUntilTheNextShow")) {
        EXPECT_TRUE(rig.sw->isGroup(rig.sw->windows()[0]));
    }
    // The keyboard is the switcher's exactly while its panel is up.
    EXPECT_EQ(rig.keys.keyboardGrabbed(), c.showing);
    // The trigger stays taken all along.
    EXPECT_TRUE(rig.keys.isGrabbed(WindowSwitcher::keySet()));
}

// GoogleTest accepts only letters, digits and underscores in these names and refuses duplicates,
// so each table name must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, SwitcherKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSwitcher, TabIsSwallowedEvenWithoutWindowsAndOneWindowIsSelected)
{
    SwitcherRig rig;
    rig.desktop.rows.clear();
    rig.keys.hold(kAlt);
    EXPECT_TRUE(rig.keys.type(Qt::Key_Tab)) << "the Tab must not reach the focused program";
    EXPECT_FALSE(rig.sw->showing());
    EXPECT_FALSE(rig.keys.keyboardGrabbed());

    // Alt is still held from before, so the next Tab must open the panel without a new press of
    // the modifier. Index 1, the usual start, does not exist with a single row, so the selection
    // has to land on 0.
    rig.desktop.rows = {row(7, 70, QString(), QString())};
    rig.keys.type(Qt::Key_Tab);
    EXPECT_TRUE(rig.sw->showing());
    EXPECT_EQ(rig.sw->selection(), 0);
    rig.keys.type(Qt::Key_Tab); // one row: moving keeps it
    EXPECT_EQ(rig.sw->selection(), 0);
    rig.keys.hold({});
    EXPECT_EQ(rig.desktop.actions, QStringList{"raise 7"});
}

TEST(WindowSwitcher, TriggerLetGoBeforeTheKeyboardWasTakenStillSwitches)
{
    // On a real desktop a quick Alt+Tab may be over before the panel takes the keyboard.
    SwitcherRig rig;
    // Delivers the chord without a matching hold, so no later release will come to end the switch.
    // The switcher has to find Alt already up and finish by itself; the test does not advance the
    // clock to help it.
    rig.keys.press(KeyChord{Qt::Key_Tab, kAlt}); // Alt itself never seen as held
    EXPECT_FALSE(rig.sw->showing());
    EXPECT_EQ(rig.desktop.actions, QStringList{"raise 2"});
    EXPECT_FALSE(rig.keys.keyboardGrabbed());
}

TEST(WindowSwitcher, KeyboardHeldElsewhereMeansNoPanel)
{
    SwitcherRig rig;
    // The trigger still arrives, but taking the whole keyboard fails. A panel shown anyway could
    // not follow the keys or see Alt let go, so nothing may be shown or raised.
    rig.keys.holdKeyboardElsewhere(true);
    rig.keys.hold(kAlt);
    rig.keys.type(Qt::Key_Tab);
    EXPECT_FALSE(rig.sw->showing());
    EXPECT_TRUE(rig.desktop.actions.isEmpty());
}

TEST(WindowSwitcher, SettingsAreReadOnceAndWrittenOnEveryAssignment)
{
    struct Case {
        QJsonValue trigger, size;
        WindowSwitcher::Trigger wantTrigger;
        int wantSize;
    };
    // Stored values of the wrong kind fall back to the command trigger and size 2: the trigger
    // name is case-sensitive, and the text "3" is not accepted as a number. A size of 9 is kept as
    // it is; the limit applies only when cardSize turns it into pixels.
    const Case cases[] = {
        {QJsonValue(), QJsonValue(), cmd, 2},
        {QJsonValue("option"), QJsonValue(4), opt, 4},
        {QJsonValue("Option"), QJsonValue(2.5), cmd, 2},
        {QJsonValue(1), QJsonValue("3"), cmd, 2},
        {QJsonValue("command"), QJsonValue(9), cmd, 9},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        MemoryDefaults defaults;
        SimKeys keys(&clock);
        RecordingDesktop desktop;
        if (!c.trigger.isUndefined())
            defaults.setValue(QStringLiteral("switcher.trigger"), c.trigger);
        if (!c.size.isUndefined())
            defaults.setValue(QStringLiteral("switcher.size"), c.size);
        const QStringList before = defaults.keys();
        // Declared after the objects it is given, so it is destroyed before them and never
        // outlives what it refers to.
        WindowSwitcher sw(keys, defaults, desktop, clock);
        EXPECT_EQ(sw.trigger(), c.wantTrigger);
        EXPECT_EQ(sw.size(), c.wantSize);
        EXPECT_FALSE(sw.enabled());
        EXPECT_FALSE(sw.groupByApp());
        EXPECT_EQ(defaults.keys(), before) << "construction writes nothing";
        EXPECT_FALSE(keys.isGrabbed(WindowSwitcher::keySet())) << "construction starts nothing";

        // Assigning the current value must still write it. A stored 2.5 was read as 2, for
        // example, and this call replaces it with 2.
        sw.setSize(sw.size());
        EXPECT_EQ(defaults.value(QStringLiteral("switcher.size")), QJsonValue(c.wantSize));
        sw.setGroupByApp(true);
        EXPECT_EQ(defaults.boolean(QStringLiteral("switcher.group")), true);
        sw.setTrigger(opt);
        EXPECT_EQ(defaults.string(QStringLiteral("switcher.trigger")), QStringLiteral("option"));
        sw.setEnabled(false);
        EXPECT_EQ(defaults.boolean(QStringLiteral("switcher.enabled")), false);
    }
}

TEST(WindowSwitcher, EnablingTakesTheTriggerAndChangingItTakesTheNewOne)
{
    SwitcherRig rig;
    rig.sw->setEnabled(false);
    EXPECT_FALSE(rig.keys.isGrabbed(WindowSwitcher::keySet()));
    EXPECT_FALSE(rig.sw->running());

    rig.sw->setEnabled(true);
    // The whole list is compared, so chords left over from an earlier trigger would fail the check
    // just as missing ones would.
    EXPECT_EQ(rig.keys.grabbedChords(), WindowSwitcher::triggerChords(opt));
    rig.sw->setTrigger(cmd);
    EXPECT_EQ(rig.keys.grabbedChords(), WindowSwitcher::triggerChords(cmd));
    // Spelled out by hand as well, since a mistake inside triggerChords would pass the comparison
    // above unnoticed.
    EXPECT_EQ(rig.keys.grabbedChords(), (QList<KeyChord>{{Qt::Key_Tab, kMeta}, {Qt::Key_Tab, kMeta | kShift}}));

    // Stopped, a new trigger takes nothing.
    rig.sw->setEnabled(false);
    rig.sw->setTrigger(opt);
    EXPECT_TRUE(rig.keys.grabbedChords().isEmpty());
}

TEST(WindowSwitcher, TriggerHeldByTheWindowManagerIsReportedAndTriedAgain)
{
    VirtualClock clock;
    MemoryDefaults defaults;
    SimKeys keys(&clock);
    RecordingDesktop desktop;
    // Only one of the two chords is held elsewhere, and this must happen before enabling. With
    // nothing stored the trigger is command, so Meta+Tab is refused while Meta+Shift+Tab would be
    // free; the switcher must then keep neither.
    keys.holdElsewhere({KeyChord{Qt::Key_Tab, kMeta}});
    WindowSwitcher sw(keys, defaults, desktop, clock);
    QSignalSpy problems(&sw, &WindowSwitcher::triggerProblemChanged);
    sw.setEnabled(true);
    EXPECT_FALSE(sw.running());
    EXPECT_EQ(sw.triggerProblem(), WindowSwitcher::TriggerProblem::HeldElsewhere);
    EXPECT_TRUE(keys.grabbedChords().isEmpty()) << "all of the trigger or none";

    // Attempts come every 5000 ms. The one at 5000 still fails, the chord is then released, and
    // the next is due at 10000: at 9999 nothing has changed, and one millisecond later the
    // switcher runs.
    clock.advance(5000);
    EXPECT_FALSE(sw.running());
    keys.releaseElsewhere();
    clock.advance(4999);
    EXPECT_FALSE(sw.running());
    clock.advance(1);
    EXPECT_TRUE(sw.running());
    EXPECT_EQ(sw.triggerProblem(), WindowSwitcher::TriggerProblem::None);
    // One signal when the problem appears and one when it clears. The failed retry in between
    // changes nothing and must stay silent.
    EXPECT_EQ(problems.size(), 2);

    // Turned off, no more attempts and no problem to report.
    keys.holdElsewhere({KeyChord{Qt::Key_Tab, kMeta}});
    sw.setEnabled(false);
    sw.setEnabled(true);
    sw.setEnabled(false);
    EXPECT_EQ(sw.triggerProblem(), WindowSwitcher::TriggerProblem::None);
    // Long enough for four retry periods, so an attempt left scheduled after turning off would
    // show up here.
    clock.advance(20000);
    EXPECT_FALSE(sw.running());
}

TEST(WindowSwitcher, SessionWithoutGlobalKeysIsReportedOnce)
{
    VirtualClock clock;
    MemoryDefaults defaults;
    SimKeys keys(&clock);
    keys.setUnsupported(true);
    RecordingDesktop desktop;
    WindowSwitcher sw(keys, defaults, desktop, clock);
    sw.setEnabled(true);
    EXPECT_EQ(sw.triggerProblem(), WindowSwitcher::TriggerProblem::Unsupported);
    // Unlike a chord held elsewhere, this leaves no retry on the clock.
    EXPECT_EQ(clock.pendingCount(), 0) << "trying again cannot help";
}

// Safety: the keyboard is given back on every way out.
TEST(WindowSwitcher, KeyboardIsGivenBackOnHideStopAndAFailingHandler)
{
    {
        SwitcherRig rig;
        rig.keys.hold(kAlt);
        rig.keys.type(Qt::Key_Tab);
        ASSERT_TRUE(rig.keys.keyboardGrabbed());
        rig.sw->stop();
        EXPECT_FALSE(rig.keys.keyboardGrabbed());
        EXPECT_FALSE(rig.keys.isGrabbed(WindowSwitcher::keySet()));
        EXPECT_FALSE(rig.sw->showing());
    }
    {
        SwitcherRig rig;
        rig.keys.hold(kAlt);
        rig.keys.type(Qt::Key_Tab);
        rig.sw->setEnabled(false); // turned off while the panel is up
        EXPECT_FALSE(rig.keys.keyboardGrabbed());
        EXPECT_FALSE(rig.sw->showing());
    }
    {
        SwitcherRig rig;
        rig.desktop.onClose = [] { throw std::runtime_error("window vanished"); };
        rig.keys.hold(kAlt);
        rig.keys.type(Qt::Key_Tab);
        // The exception must be caught before it gets back here, or GoogleTest would fail the
        // test. The switcher drops both the keyboard and the trigger, then takes the trigger again
        // after the usual 5000 ms.
        rig.keys.type(Qt::Key_W); // the handler fails half-way
        EXPECT_FALSE(rig.keys.keyboardGrabbed());
        EXPECT_FALSE(rig.sw->showing());
        // The trigger went back to the desktop with the rest and is taken again later.
        EXPECT_FALSE(rig.sw->running());
        rig.clock.advance(5000);
        EXPECT_TRUE(rig.sw->running());
    }
    {
        SwitcherRig rig;
        rig.keys.hold(kAlt);
        rig.keys.type(Qt::Key_Tab);
        ASSERT_TRUE(rig.sw->panel());
        // Something took the panel off screen behind the switcher's back: the watchdog ends the grab.
        rig.sw->panel()->hide();
        // No key or call tells the switcher about the hidden panel, so only its own timed check
        // can notice, and it has to do so within 250 ms.
        rig.clock.advance(250);
        EXPECT_FALSE(rig.keys.keyboardGrabbed());
        EXPECT_FALSE(rig.sw->showing());
    }
    {
        auto rig = std::make_unique<SwitcherRig>();
        rig->keys.hold(kAlt);
        rig->keys.type(Qt::Key_Tab);
        // Stays valid after the reset below, because only the switcher is destroyed while the rig
        // and its simulated keys live on. That makes it possible to look at the grabs afterwards.
        SimKeys& keys = rig->keys;
        rig->sw.reset(); // the app goes away with the panel up
        EXPECT_FALSE(keys.keyboardGrabbed());
        EXPECT_FALSE(keys.isGrabbed(WindowSwitcher::keySet()));
    }
}

// W only asks: a window whose program refuses (or asks its user first) keeps its card for as
// long as it stays, and the card goes when the window does.
TEST(WindowSwitcher, AWindowThatStaysAfterWKeepsItsCard)
{
    SwitcherRig rig;
    rig.desktop.refuseClose = {2};
    rig.keys.hold(kAlt);
    rig.keys.type(Qt::Key_Tab);
    ASSERT_EQ(rig.sw->selection(), 1);
    rig.keys.type(Qt::Key_W);
    // Gives the switcher time to look again. The request must be recorded just once, with no
    // repeated asking, and the refused window keeps both its row and the selection.
    rig.clock.advance(3000);
    EXPECT_EQ(rig.desktop.actions, QStringList{"close 2"});
    EXPECT_EQ(rig.shownIds(), (QList<quint64>{1, 2, 3, 4}));
    EXPECT_EQ(rig.sw->panel()->cards().size(), 4u);
    EXPECT_EQ(rig.sw->selection(), 1);

    // The program gives in later: the card goes with the window.
    rig.desktop.rows.removeAt(1);
    rig.clock.advance(1000);
    EXPECT_EQ(rig.shownIds(), (QList<quint64>{1, 3, 4}));
    EXPECT_EQ(rig.sw->selection(), 1);
    EXPECT_TRUE(rig.sw->showing());
    rig.keys.hold({});
    EXPECT_EQ(rig.desktop.actions, (QStringList{"close 2", "raise 3"}));
}

// Mend: previews of windows that closed are dropped, so the cache holds open windows only.
TEST(WindowSwitcher, PreviewsOfClosedWindowsAreDropped)
{
    SwitcherRig rig;
    rig.keys.hold(kAlt);
    // Each round brings two new window ids and keeps window 3. Without dropping, 50 rounds would
    // leave 2 * 50 + 1 = 101 previews; only 1049, 2049 and 3 may remain. Alt stays down
    // throughout, so Escape closes the panel and the next Tab opens it again.
    for (quint64 round = 0; round < 50; ++round) {
        rig.desktop.rows = {row(1000 + round, 1, "a", "A"), row(2000 + round, 2, "b", "B"), row(3, 3, "c", "C")};
        rig.keys.type(Qt::Key_Tab);
        QApplication::processEvents(); // drawn: the previews come
        rig.keys.type(Qt::Key_Escape);
    }
    EXPECT_EQ(rig.sw->thumbnails().size(), 3);
    EXPECT_TRUE(rig.sw->thumbnails().contains(1049));
    EXPECT_TRUE(rig.sw->thumbnails().contains(3));
}

TEST(WindowSwitcher, WithoutThePermissionNoPreviewIsTakenAndEarlierOnesStay)
{
    SwitcherRig rig;
    rig.keys.hold(kAlt);
    rig.keys.type(Qt::Key_Tab);
    EXPECT_EQ(rig.desktop.previewsTaken, 0) << "no picture is taken before the panel is drawn";
    // Lets Qt paint the panel, which is what sets off the previews, one for each of the four
    // windows. Without it the count would still be 0 at the check below.
    QApplication::processEvents();
    rig.keys.type(Qt::Key_Escape);
    EXPECT_EQ(rig.desktop.previewsTaken, 4);
    // Later shows may take no new pictures, so the count stays at 4, but losing the permission
    // must not empty the cache.
    rig.desktop.previews = false;
    rig.keys.type(Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(rig.desktop.previewsTaken, 4);
    EXPECT_EQ(rig.sw->thumbnails().size(), 4) << "a preview taken earlier is still shown";
}

TEST(WindowSwitcher, CardSizesAndColumns)
{
    // Sizes outside 1 to 5 are clamped: -3 gives the same card as 1, and 12 the same as 5.
    EXPECT_EQ(WindowSwitcher::cardSize(-3), QSize(130, 82));
    EXPECT_EQ(WindowSwitcher::cardSize(1), QSize(130, 82));
    EXPECT_EQ(WindowSwitcher::cardSize(3), QSize(240, 150));
    EXPECT_EQ(WindowSwitcher::cardSize(5), QSize(420, 262));
    EXPECT_EQ(WindowSwitcher::cardSize(12), QSize(420, 262));
    struct C {
        int rows, maxWidth, card, want;
    };
    // Columns never exceed the rows (3 rows give 3) and never fall below 1, even with no rows or a
    // width smaller than one card. Card width alone does not decide: five cards of 176 take 880 of
    // 1000, yet the answer is 4. The last two cases sit on either side of the step from 8 to 9
    // columns.
    for (const C& c : {C{3, 1000, 176, 3}, C{3, 100, 176, 1}, C{10, 1000, 176, 4}, C{0, 1000, 176, 1}, C{50, 1840, 176, 8}, C{50, 1842, 176, 9}})
        EXPECT_EQ(SwitcherPanel::columnsFor(c.rows, c.maxWidth, c.card), c.want) << c.rows << " " << c.maxWidth;
}

} // namespace
