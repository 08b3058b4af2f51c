#include "app/monitors/model/SettingsStore.h"
#include "app/tools/windows/WindowManager.h"
#include "fixtures/RivalKeys.h"
#include "platform/Defaults.h"
#include "platform/sim/SimKeys.h"
#include "platform/sim/SimWindows.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// A window manager over the simulated desktop: one 1920x1080 screen below a 32-pixel panel.
struct WindowRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    SimWindows windows;
    SimKeys keys;
    QList<MonitorControllerPtr> monitors;
    static constexpr qint64 ownPid = 4242;
    std::unique_ptr<WindowManager> manager;

    WindowManager& make()
    {
        manager = std::make_unique<WindowManager>(windows, keys, defaults, clock, [this] { return monitors; }, ownPid);
        return *manager;
    }

    void addMonitor(const QString& key, const QString& name)
    {
        Monitor m;
        m.key = key;
        m.name = name;
        monitors.append(std::make_shared<MonitorController>(m, store));
    }

    WindowId addWindow(const QString& cls, qint64 pid, const QString& title, const QRect& frame)
    {
        WindowInfo w;
        w.appClass = cls;
        w.pid = pid;
        w.title = title;
        w.geometry = frame;
        return windows.add(w);
    }

    QRect frameOf(WindowId id) const { return windows.window(id)->frame; }
};

// Lets queued work (a key's snap) run.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

KeyChord snapChord(SnapAction a) { return SnapActions::chord(a); }

} // namespace

TEST(WindowManagerSettings, SwitchesReadTheirStoredBooleansAndWriteEveryAssignment)
{
    WindowRig rig;
    rig.defaults.setValue("windows.snapping", "no"); // not a Boolean: the default
    rig.defaults.setBool("windows.autoRestore", false);
    WindowManager& wm = rig.make();
    EXPECT_TRUE(wm.snappingEnabled());
    EXPECT_FALSE(wm.autoRestore());
    EXPECT_TRUE(wm.message().isEmpty());
    // Construction takes no keys.
    EXPECT_EQ(rig.keys.grabCount(), 0);

    wm.setAutoRestore(false);
    EXPECT_EQ(rig.defaults.boolean("windows.autoRestore"), false);
    wm.setSnappingEnabled(true);
    EXPECT_EQ(rig.defaults.boolean("windows.snapping"), true);
    EXPECT_EQ(rig.keys.grabbedChords().size(), 10);
}

TEST(WindowManagerHotKeys, KeysSnapTheFocusedWindowAndGoBackWhenSwitchedOff)
{
    WindowRig rig;
    const WindowId id = rig.addWindow("xterm", 7, "shell", QRect(100, 100, 400, 300));
    rig.windows.activate(id);
    WindowManager& wm = rig.make();
    wm.registerHotKeys();
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());

    EXPECT_TRUE(rig.keys.tap(snapChord(SnapAction::leftHalf)));
    // The key handler only queues the move.
    EXPECT_EQ(rig.frameOf(id), QRect(100, 100, 400, 300));
    settle();
    EXPECT_EQ(rig.frameOf(id), QRect(0, 32, 960, 1048));

    // A held key's repeats act once.
    rig.keys.press(snapChord(SnapAction::nextDisplay), true);
    rig.keys.press(snapChord(SnapAction::rightHalf), true);
    rig.keys.press(snapChord(SnapAction::rightHalf), true);
    settle();
    EXPECT_EQ(rig.windows.requests(), 2); // left half, right half; one screen: no next display
    rig.keys.press(snapChord(SnapAction::rightHalf), false);
    rig.keys.press(snapChord(SnapAction::nextDisplay), false);

    // Off and on again: the keys are taken once, and one press is still one move.
    wm.setSnappingEnabled(false);
    EXPECT_TRUE(wm.hotKeys().isEmpty());
    EXPECT_FALSE(rig.keys.tap(snapChord(SnapAction::maximize)));
    wm.setSnappingEnabled(true);
    wm.setSnappingEnabled(true);
    EXPECT_EQ(rig.keys.grabbedChords().size(), 10);
    EXPECT_TRUE(rig.keys.tap(snapChord(SnapAction::maximize)));
    settle();
    EXPECT_EQ(rig.windows.requests(), 3);
    EXPECT_EQ(rig.frameOf(id), QRect(0, 32, 1920, 1048));

    // Keys the desktop took back are asked for again.
    QObject failing;
    QObject::connect(&rig.keys, &Keys::keyEvent, &failing, [] { throw std::runtime_error("a listener failed"); });
    rig.keys.tap(snapChord(SnapAction::bottomHalf));
    EXPECT_TRUE(rig.keys.grabbedChords().isEmpty());
    settle();
    EXPECT_EQ(rig.keys.grabbedChords().size(), 10);
    EXPECT_EQ(wm.hotKeys().size(), 10);

    // The tool gives its keys back when it goes.
    rig.manager.reset();
    EXPECT_TRUE(rig.keys.grabbedChords().isEmpty());
}

TEST(WindowManagerHotKeys, AKeyAnotherProgramHoldsIsNamedAndTheOthersWork)
{
    WindowRig rig;
    const WindowId id = rig.addWindow("xterm", 7, "shell", QRect(100, 100, 400, 300));
    rig.windows.activate(id);
    rig.keys.holdElsewhere({snapChord(SnapAction::center), snapChord(SnapAction::nextDisplay)});
    WindowManager& wm = rig.make();
    wm.registerHotKeys();
    EXPECT_EQ(wm.hotKeys().size(), 8);
    EXPECT_FALSE(wm.hotKeys().contains(SnapAction::center));
    EXPECT_EQ(wm.heldElsewhere(), (QList<SnapAction>{SnapAction::center, SnapAction::nextDisplay}));
    EXPECT_TRUE(wm.message().isEmpty()) << "held keys are no status line a save would overwrite";
    EXPECT_TRUE(rig.keys.tap(snapChord(SnapAction::topHalf)));
    settle();
    EXPECT_EQ(rig.frameOf(id), QRect(0, 32, 1920, 524));

    // A session without global keys says so.
    rig.keys.setUnsupported(true);
    wm.registerHotKeys();
    EXPECT_TRUE(wm.hotKeys().isEmpty());
    EXPECT_EQ(wm.message(), "This Wayland session does not let apps move other windows.");
}

// Keys another program let go of, and a desktop that could not be reached, are tried again
// every 5 s, as the switcher and the media keys do; the keys that work stay taken meanwhile.
TEST(WindowManagerHotKeys, KeysAnotherProgramLetsGoOfAreTakenBackWithinFiveSeconds)
{
    WindowRig rig;
    const WindowId id = rig.addWindow("xterm", 7, "shell", QRect(100, 100, 400, 300));
    rig.windows.activate(id);
    rig.keys.holdElsewhere({snapChord(SnapAction::center), snapChord(SnapAction::nextDisplay)});
    WindowManager& wm = rig.make();
    wm.registerHotKeys();
    ASSERT_EQ(wm.heldElsewhere().size(), 2);
    QSignalSpy changed(&wm, &WindowManager::hotKeysChanged);

    // Still held: nothing changes, and the working keys were never given back.
    rig.clock.advance(WindowManager::retryMs * 3);
    EXPECT_EQ(wm.heldElsewhere().size(), 2);
    EXPECT_EQ(wm.hotKeys().size(), 8);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(rig.keys.grabbedChords().size(), 8);

    // The other program lets go of one key: it is the app's within 5 s.
    rig.keys.releaseElsewhere();
    rig.keys.holdElsewhere({snapChord(SnapAction::nextDisplay)});
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_EQ(wm.heldElsewhere(), QList<SnapAction>{SnapAction::nextDisplay});
    EXPECT_EQ(wm.hotKeys().size(), 9);
    EXPECT_GE(changed.count(), 1) << "the pane's rows follow";
    EXPECT_TRUE(rig.keys.tap(snapChord(SnapAction::center)));
    settle();
    EXPECT_EQ(rig.windows.requests(), 1);

    // And of the last one: everything is the app's, and nothing is tried any more.
    rig.keys.releaseElsewhere();
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_TRUE(wm.heldElsewhere().isEmpty());
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());
    EXPECT_EQ(rig.clock.pendingCount(), 0);

    // Switched off while a key is held elsewhere: no retry takes keys behind the user's back.
    rig.keys.holdElsewhere({snapChord(SnapAction::center)});
    wm.registerHotKeys();
    wm.setSnappingEnabled(false);
    rig.keys.releaseElsewhere();
    rig.clock.advance(WindowManager::retryMs * 2);
    EXPECT_TRUE(rig.keys.grabbedChords().isEmpty());

    // A desktop that could not be reached is tried again too.
    rig.keys.setUnavailable(true);
    wm.setSnappingEnabled(true);
    EXPECT_TRUE(wm.hotKeys().isEmpty());
    rig.keys.setUnavailable(false);
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());
}

// A key the window manager keeps for itself is refused every time: after the first minute the
// tries come ever further apart, and what often frees keys (a keymap change, a window going
// away, the Windows pane opened) brings one try at once without speeding the timed ones up.
TEST(WindowManagerHotKeys, KeysHeldElsewhereAreTriedLessOftenAfterAMinuteAndAtOnceOnAHint)
{
    WindowRig rig;
    rig.keys.holdElsewhere({snapChord(SnapAction::center)});
    WindowManager& wm = rig.make();
    wm.registerHotKeys();
    ASSERT_EQ(wm.heldElsewhere(), QList<SnapAction>{SnapAction::center});
    int tries = rig.keys.askCount();
    auto triesSince = [&] {
        const int n = rig.keys.askCount() - tries;
        tries = rig.keys.askCount();
        return n;
    };

    // Every 5 s during the first minute.
    rig.clock.advance(WindowManager::fastRetrySpanMs);
    EXPECT_EQ(triesSince(), 12);
    // Then at 10, 20, 40 ... seconds apart, up to ten minutes: 10 tries in the next hour
    // where a steady 5 s would have made 720.
    rig.clock.advance(3600 * 1000 - WindowManager::fastRetrySpanMs);
    EXPECT_EQ(triesSince(), 10);
    rig.clock.advance(WindowManager::longestRetryMs);
    EXPECT_EQ(triesSince(), 1);

    // Hints in one turn are one try, at once; the timed tries keep their pace.
    emit rig.keys.keysMayBeFree();
    emit rig.keys.keysMayBeFree();
    wm.retryHeldKeysNow();
    rig.clock.runPending();
    EXPECT_EQ(triesSince(), 1);
    rig.clock.advance(WindowManager::longestRetryMs / 2);
    EXPECT_LE(triesSince(), 1);

    // A hint after the holder let go takes the key at once, and the tries stop.
    rig.keys.releaseElsewhere();
    emit rig.keys.keysMayBeFree();
    rig.clock.runPending();
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());
    EXPECT_TRUE(wm.heldElsewhere().isEmpty());
    EXPECT_EQ(rig.clock.pendingCount(), 0);

    // Held again at a later registration: the fast minute starts anew, and a key let go
    // within it is taken within 5 s.
    rig.keys.holdElsewhere({snapChord(SnapAction::center)});
    wm.registerHotKeys();
    rig.clock.advance(WindowManager::fastRetrySpanMs - WindowManager::retryMs);
    rig.keys.releaseElsewhere();
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());

    // A key let go long after is taken at the latest one longest pause later; with snapping
    // off, a hint takes nothing.
    rig.keys.holdElsewhere({snapChord(SnapAction::center)});
    wm.registerHotKeys();
    rig.clock.advance(3 * 3600 * 1000);
    rig.keys.releaseElsewhere();
    rig.clock.advance(WindowManager::longestRetryMs);
    EXPECT_EQ(wm.hotKeys(), SnapActions::all());
    wm.setSnappingEnabled(false);
    triesSince();
    emit rig.keys.keysMayBeFree();
    rig.clock.advance(WindowManager::longestRetryMs);
    EXPECT_EQ(triesSince(), 0);
}

TEST(WindowManagerSnap, MovesTheOuterFrameAndSaysWhenWindowsAreOutOfReach)
{
    WindowRig rig;
    // A decorated window: the frame, title bar included, is what fills the half.
    WindowInfo info;
    info.appClass = "gedit";
    info.geometry = QRect(300, 300, 500, 400);
    const WindowId id = rig.windows.add(info, QMargins(4, 28, 4, 4));
    rig.windows.setMaximized(id, true);
    WindowManager& wm = rig.make();

    // No focused window, or the desktop's own: nothing moves, nothing is said.
    wm.snap(SnapAction::leftHalf);
    WindowInfo desktop;
    desktop.appClass = "desktop";
    desktop.geometry = QRect(0, 0, 1920, 1080);
    desktop.ordinary = false;
    rig.windows.activate(rig.windows.add(desktop));
    wm.snap(SnapAction::leftHalf);
    EXPECT_EQ(rig.windows.requests(), 0);
    EXPECT_TRUE(wm.message().isEmpty());

    rig.windows.activate(id);
    wm.snap(SnapAction::rightHalf);
    EXPECT_EQ(rig.frameOf(id), QRect(960, 32, 960, 1048));
    EXPECT_EQ(rig.windows.window(id)->geometry, QRect(964, 60, 952, 1016));
    EXPECT_FALSE(rig.windows.window(id)->maximized);

    // Centre keeps the size; its half pixels round.
    rig.windows.place(id, QRect(0, 0, 501, 401));
    wm.snap(SnapAction::center);
    EXPECT_EQ(rig.frameOf(id), QRect(710, 356, 501, 401));

    rig.windows.setAccess(WindowAccess::Unavailable, "no window manager");
    wm.snap(SnapAction::leftHalf);
    EXPECT_EQ(wm.message(), "Window tools cannot move other windows on this desktop.");
    rig.windows.setAccess(WindowAccess::Unsupported, "Wayland");
    wm.snap(SnapAction::leftHalf);
    EXPECT_EQ(wm.message(), "This Wayland session does not let apps move other windows.");
    EXPECT_EQ(rig.windows.requests(), 2);
}

TEST(WindowManagerLayouts, SetupKeyAndNameFollowTheMonitors)
{
    WindowRig rig;
    WindowManager& wm = rig.make();
    EXPECT_EQ(wm.currentSetup(), "");
    EXPECT_EQ(wm.currentSetupName(), "Built-in display only");
    rig.addMonitor("B", "Dell U2720Q");
    rig.addMonitor("A", "LG UltraFine");
    rig.monitors[1]->updateSettings([](MonitorSettings& s) { s.customName = "Left"; });
    EXPECT_EQ(wm.currentSetup(), "A+B");
    EXPECT_EQ(wm.currentSetupName(), "Dell U2720Q + Left");
}

TEST(WindowManagerLayouts, SaveKeepsQualifyingWindowsAndRestorePutsThemBack)
{
    WindowRig rig;
    rig.addMonitor("B", "Dell");
    rig.addMonitor("A", "LG");
    const WindowId editor = rig.addWindow("Code", 10, "main.cpp", QRect(0, 32, 960, 1048));
    const WindowId small = rig.addWindow("Code", 10, "tiny", QRect(5, 5, 60, 200));     // as narrow as the limit: left out
    const WindowId enough = rig.addWindow("Code", 10, "", QRect(5, 5, 61, 61));         // just over it: kept
    const WindowId hidden = rig.addWindow("Code", 10, "hidden", QRect(50, 50, 300, 300));
    rig.windows.setMinimized(hidden, true);
    const WindowId own = rig.addWindow("kovantri", WindowRig::ownPid, "Settings", QRect(10, 10, 600, 400));
    const WindowId noClass = rig.addWindow("", 11, "x", QRect(10, 10, 600, 400));
    WindowInfo dock;
    dock.appClass = "tint2";
    dock.geometry = QRect(0, 0, 1920, 32);
    dock.ordinary = false;
    rig.windows.add(dock);
    const WindowId term = rig.addWindow("xterm", 12, "shell", QRect(960, 32, 960, 1048));
    WindowManager& wm = rig.make();
    QSignalSpy saved(&wm, &WindowManager::layoutsChanged);

    wm.saveLayout();
    EXPECT_EQ(wm.message(), "Saved 3 windows for this monitor setup.");
    EXPECT_EQ(saved.size(), 1);
    ASSERT_EQ(wm.layouts().count("A+B"), 1u);
    const SavedLayout& layout = wm.layouts().at("A+B");
    EXPECT_EQ(layout.name, "Dell + LG");
    EXPECT_EQ(layout.savedAt, rig.clock.now());
    EXPECT_EQ(layout.windows, (QList<SavedWindow>{{"Code", "main.cpp", 0, QRectF(0, 32, 960, 1048)},
                                                  {"Code", "", 2, QRectF(5, 5, 61, 61)},
                                                  {"xterm", "shell", 0, QRectF(960, 32, 960, 1048)}}));
    // Written at once, and read back by a new manager.
    WindowRig other;
    other.defaults.setValue("windows.layouts", rig.defaults.value("windows.layouts"));
    EXPECT_EQ(other.make().layouts(), wm.layouts());

    // Everything moves; the monitors come back in the other order.
    for (WindowId w : {editor, small, enough, own, noClass, term})
        rig.windows.place(w, QRect(300, 300, 200, 200));
    std::swap(rig.monitors[0], rig.monitors[1]);
    EXPECT_EQ(wm.restoreLayout(), 3);
    EXPECT_EQ(wm.message(), "Restored 3 windows.");
    EXPECT_EQ(rig.frameOf(editor), QRect(0, 32, 960, 1048));
    EXPECT_EQ(rig.frameOf(enough), QRect(5, 5, 61, 61));
    EXPECT_EQ(rig.frameOf(term), QRect(960, 32, 960, 1048));
    EXPECT_EQ(rig.frameOf(small), QRect(300, 300, 200, 200));

    // Saving again for the setup keeps only the newer layout, also when it is empty.
    for (WindowId w : {editor, small, enough, hidden, own, noClass, term})
        rig.windows.remove(w);
    wm.saveLayout();
    EXPECT_EQ(wm.message(), "Saved 0 windows for this monitor setup.");
    EXPECT_TRUE(wm.layouts().at("A+B").windows.isEmpty());
    EXPECT_EQ(wm.layouts().size(), 1u);
}

TEST(WindowManagerLayouts, EveryProcessOfAProgramMatchesTheWholeGroup)
{
    WindowRig rig;
    rig.addWindow("xterm", 20, "build", QRect(0, 32, 800, 600));
    rig.addWindow("xterm", 20, "logs", QRect(800, 32, 800, 600));
    WindowManager& wm = rig.make();
    wm.saveLayout();

    // Now two xterm processes, one window each, one of them titled like a saved one.
    rig.windows.remove(rig.windows.list()[1].id);
    rig.windows.remove(rig.windows.list()[0].id);
    const WindowId first = rig.addWindow("xterm", 30, "logs", QRect(1, 1, 100, 100));
    const WindowId second = rig.addWindow("xterm", 31, "vim", QRect(1, 1, 100, 100));
    const WindowId unrelated = rig.addWindow("firefox", 32, "logs", QRect(1, 1, 100, 100));
    EXPECT_EQ(wm.restoreLayout(), 2);
    EXPECT_EQ(rig.frameOf(first), QRect(800, 32, 800, 600));
    EXPECT_EQ(rig.frameOf(second), QRect(0, 32, 800, 600));
    EXPECT_EQ(rig.frameOf(unrelated), QRect(1, 1, 100, 100));

    // Only programs that are not running: nothing moves, and that is said.
    rig.windows.remove(first);
    rig.windows.remove(second);
    EXPECT_EQ(wm.restoreLayout(), 0);
    EXPECT_EQ(wm.message(), "Restored 0 windows.");
}

TEST(WindowManagerLayouts, RestoreWithoutLayoutOrAccessSaysNothing)
{
    WindowRig rig;
    rig.addWindow("xterm", 20, "build", QRect(0, 32, 800, 600));
    WindowManager& wm = rig.make();
    EXPECT_EQ(wm.restoreLayout(), 0);
    EXPECT_TRUE(wm.message().isEmpty());

    wm.saveLayout();
    rig.windows.setAccess(WindowAccess::Unavailable, "no window manager");
    EXPECT_EQ(wm.restoreLayout(), 0);
    EXPECT_EQ(wm.message(), "Saved 1 windows for this monitor setup.");
    wm.saveLayout();
    EXPECT_EQ(wm.message(), "Window tools cannot move other windows on this desktop.");
    EXPECT_EQ(wm.layouts().at("").windows.size(), 1);
}

TEST(WindowManagerLayouts, AutomaticRestoreWaitsForTheLastChange)
{
    WindowRig rig;
    rig.addMonitor("A", "LG");
    const WindowId w = rig.addWindow("xterm", 20, "build", QRect(0, 32, 800, 600));
    WindowManager& wm = rig.make();
    wm.saveLayout();
    rig.windows.place(w, QRect(500, 500, 300, 300));

    // A burst of changes leads to one restore, the restore delay after the last of them.
    wm.monitorsChanged();
    rig.clock.advance(1000);
    wm.monitorsChanged();
    rig.clock.advance(1000);
    wm.monitorsChanged();
    rig.clock.advance(2999);
    EXPECT_EQ(rig.windows.requests(), 0);
    rig.clock.advance(1);
    EXPECT_EQ(rig.windows.requests(), 1);
    EXPECT_EQ(rig.frameOf(w), QRect(0, 32, 800, 600));
    rig.clock.advance(10000);
    EXPECT_EQ(rig.windows.requests(), 1);

    // The setup is read when the restore runs: another monitor set has no layout.
    rig.windows.place(w, QRect(500, 500, 300, 300));
    wm.monitorsChanged();
    rig.addMonitor("B", "Dell");
    rig.clock.advance(3000);
    EXPECT_EQ(rig.frameOf(w), QRect(500, 500, 300, 300));

    // Turned off after a change: the restore already waiting still runs; later changes none.
    rig.monitors.removeLast();
    wm.monitorsChanged();
    wm.setAutoRestore(false);
    rig.clock.advance(3000);
    EXPECT_EQ(rig.frameOf(w), QRect(0, 32, 800, 600));
    rig.windows.place(w, QRect(500, 500, 300, 300));
    wm.monitorsChanged();
    rig.clock.advance(3000);
    EXPECT_EQ(rig.frameOf(w), QRect(500, 500, 300, 300));
}

TEST(WindowManagerLayouts, AnUnreadableDocumentIsKeptAsideBeforeTheFirstSave)
{
    WindowRig rig;
    const QJsonValue damaged = QStringLiteral(R"({"A": {"setup": "A", "name": "n"}})");
    rig.defaults.setValue("windows.layouts", damaged);
    rig.defaults.setValue("windows.layouts.unreadable", QStringLiteral("an older one"));
    rig.addWindow("xterm", 20, "build", QRect(0, 32, 800, 600));
    WindowManager& wm = rig.make();
    EXPECT_TRUE(wm.layouts().empty());
    // Reading changes nothing stored.
    EXPECT_EQ(rig.defaults.value("windows.layouts"), damaged);

    wm.saveLayout();
    EXPECT_EQ(rig.defaults.value("windows.layouts.unreadable"), QStringLiteral("an older one"));
    EXPECT_EQ(rig.defaults.value("windows.layouts.unreadable.2"), damaged);
    const auto stored = WindowLayouts::decode(*rig.defaults.data("windows.layouts"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);

    // Removing a layout writes the store at once.
    wm.removeLayout("");
    EXPECT_EQ(WindowLayouts::decode(*rig.defaults.data("windows.layouts")), SavedLayouts{});
    EXPECT_FALSE(rig.defaults.contains("windows.layouts.unreadable.3"));
}
