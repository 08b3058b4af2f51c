#include "app/monitors/model/SettingsStore.h"
#include "app/tools/windows/WindowManager.h"
#include "fixtures/RivalKeys.h"
#include "fixtures/X11Windows.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/LinuxWindows.h"

#include <QTest>

#include <gtest/gtest.h>

#include <tuple>

using namespace kov;
using namespace kov::test;

namespace {

// The real desktop of the wrapper's Xvfb and openbox, with one monitor key connected.
struct X11WindowRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    LinuxWindows windows;
    LinuxKeys keys;
    QList<MonitorControllerPtr> monitors;
    WindowManager manager{windows, keys, defaults, clock, [this] { return monitors; }, 0};

    X11WindowRig()
    {
        std::ignore = windowManagerUp(windows);
        Monitor m;
        m.key = "1E6D-5B0A-00000001";
        m.name = "LG";
        monitors.append(std::make_shared<MonitorController>(m, store));
    }

    std::optional<WindowInfo> find(WindowId id) const { return listedWindow(windows, id); }
    // Waits until the window's outer frame is the one given; the frame it has in the end.
    QRect waitFrame(WindowId id, const QRect& frame) const
    {
        QRect now;
        std::ignore = QTest::qWaitFor([&] {
            const auto w = find(id);
            now = w ? w->frame : QRect();
            return now == frame;
        }, 5000);
        return now;
    }
    // Waits until the window manager has framed the window.
    bool waitFramed(WindowId id) const
    {
        const auto w = kov::test::waitFramed(windows, id);
        return w && w->frame != w->geometry;
    }
};

// The keys the status line names as another program's.
QList<SnapAction> namedAsHeld(const QString& message)
{
    QList<SnapAction> held;
    const QString prefix = QStringLiteral("Another program holds these keys: ");
    if (!message.startsWith(prefix))
        return held;
    const QStringList names = message.mid(prefix.size()).split(QStringLiteral(", "));
    for (SnapAction a : SnapActions::all()) {
        if (names.contains(SnapActions::shortcut(a)))
            held.append(a);
    }
    return held;
}

// Every key is either the app's or named as another program's (openbox's own configuration
// takes Control+Alt with the arrows for its desktops).
void expectEveryKeyAccountedFor(const WindowManager& manager)
{
    const QList<SnapAction> held = namedAsHeld(manager.message());
    for (SnapAction a : SnapActions::all())
        EXPECT_NE(manager.hotKeys().contains(a), held.contains(a)) << SnapActions::rawValue(a).toStdString();
}

} // namespace

TEST(WindowManagerX11, ARealKeyPressSnapsTheFocusedWindow)
{
    X11WindowRig rig;
    ASSERT_EQ(rig.windows.access(), WindowAccess::Granted) << rig.windows.problem().toStdString();
    X11Client term("Term", 5101);
    const WindowId w = term.open("shell", QRect(300, 200, 500, 400));
    ASSERT_TRUE(rig.waitFramed(w));
    ASSERT_TRUE(activateWindow(quint32(w)));

    rig.manager.registerHotKeys();
    expectEveryKeyAccountedFor(rig.manager);
    for (SnapAction a : {SnapAction::maximize, SnapAction::leftThird, SnapAction::rightThird})
        ASSERT_TRUE(rig.manager.hotKeys().contains(a)) << rig.manager.message().toStdString();
    const QRect vf = rig.windows.screens().value(0).visible;
    ASSERT_FALSE(vf.isEmpty());

    typeKeys({"ctrl+alt+d"});
    const QRect leftThird(vf.x(), vf.y(), vf.width() / 3, vf.height());
    EXPECT_EQ(rig.waitFrame(w, leftThird), leftThird);
    // The window's own part sits inside the frame the third gave it.
    EXPECT_TRUE(rig.find(w)->frame.contains(rig.find(w)->geometry));

    typeKeys({"ctrl+alt+Return"});
    EXPECT_EQ(rig.waitFrame(w, vf), vf);

    // Caps Lock on: the same key still snaps.
    typeKeys({"Caps_Lock"});
    typeKeys({"ctrl+alt+g"});
    typeKeys({"Caps_Lock"});
    const QRect rightThird(vf.x() + 2 * (vf.width() / 3), vf.y(), vf.width() - 2 * (vf.width() / 3), vf.height());
    EXPECT_EQ(rig.waitFrame(w, rightThird), rightThird);
}

TEST(WindowManagerX11, TheNextMonitorKeyMovesTheWindowAcross)
{
    X11WindowRig rig;
    SplitScreen split({QRect(0, 0, 960, 1080), QRect(960, 0, 960, 540)});
    ASSERT_TRUE(split.ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.windows.screens().size() == 2; }, 5000));
    X11Client term("Term", 5102);
    const WindowId w = term.open("shell", QRect(96, 216, 480, 216));
    ASSERT_TRUE(rig.waitFramed(w));
    ASSERT_TRUE(activateWindow(quint32(w)));
    // Placed at a tenth across and a fifth down, half as wide and a fifth as high as its monitor.
    ASSERT_TRUE(rig.windows.setFrame(w, QRect(96, 216, 480, 216)));
    ASSERT_EQ(rig.waitFrame(w, QRect(96, 216, 480, 216)), QRect(96, 216, 480, 216));

    rig.manager.registerHotKeys();
    ASSERT_TRUE(rig.manager.hotKeys().contains(SnapAction::nextDisplay)) << rig.manager.message().toStdString();
    typeKeys({"ctrl+alt+super+Right"});
    // The same place and proportions on the smaller monitor; and from the last one, back.
    EXPECT_EQ(rig.waitFrame(w, QRect(1056, 108, 480, 108)), QRect(1056, 108, 480, 108));
    typeKeys({"ctrl+alt+super+Right"});
    EXPECT_EQ(rig.waitFrame(w, QRect(96, 216, 480, 216)), QRect(96, 216, 480, 216));
}

TEST(WindowManagerX11, AKeyAnotherProgramHoldsIsReported)
{
    RivalKeys rival;
    ASSERT_TRUE(rival.ok());
    ASSERT_TRUE(rival.grab(SnapActions::chord(SnapAction::center)));
    X11WindowRig rig;
    rig.manager.registerHotKeys();
    EXPECT_FALSE(rig.manager.hotKeys().contains(SnapAction::center));
    EXPECT_TRUE(namedAsHeld(rig.manager.message()).contains(SnapAction::center)) << rig.manager.message().toStdString();
    expectEveryKeyAccountedFor(rig.manager);
    EXPECT_TRUE(rig.keys.isGrabbed(WindowManager::keySet));
}

TEST(WindowManagerX11, ALayoutSavedIsPutBackAfterTheWindowsMoved)
{
    X11WindowRig rig;
    X11Client editor("Editor", 5201);
    X11Client viewer("Viewer", 5202);
    const WindowId a = editor.open("main.cpp", QRect(40, 60, 700, 500));
    const WindowId b = editor.open("notes", QRect(800, 80, 400, 300));
    const WindowId c = viewer.open("photo", QRect(500, 500, 300, 250));
    for (WindowId w : {a, b, c})
        ASSERT_TRUE(rig.waitFramed(w));
    QMap<WindowId, QRect> saved;
    for (WindowId w : {a, b, c})
        saved[w] = rig.find(w)->frame;

    rig.manager.saveLayout();
    EXPECT_EQ(rig.manager.message().toStdString(), "Saved 3 windows for this monitor setup.");

    // Moved and retitled: the editor's notes window is found by its place.
    for (WindowId w : {a, b, c})
        rig.windows.setFrame(w, QRect(100, 100, 320, 240));
    editor.setTitle(quint32(b), "notes (edited)");
    for (WindowId w : {a, b, c})
        ASSERT_EQ(rig.waitFrame(w, QRect(100, 100, 320, 240)), QRect(100, 100, 320, 240));

    // The monitors change: once the restore delay has passed (virtual time) every window is back.
    rig.manager.monitorsChanged();
    rig.clock.advance(WindowManager::restoreDelayMs);
    EXPECT_EQ(rig.manager.message().toStdString(), "Restored 3 windows.");
    for (WindowId w : {a, b, c})
        EXPECT_EQ(rig.waitFrame(w, saved[w]), saved[w]);
}
