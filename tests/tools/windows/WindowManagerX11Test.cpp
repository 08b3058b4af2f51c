#include "app/monitors/model/SettingsStore.h"
#include "app/tools/windows/WindowManager.h"
#include "fixtures/RivalKeys.h"
#include "fixtures/X11Windows.h"
#include "platform/Defaults.h"
#include "platform/Windows.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/LinuxWindows.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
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

// Every key is either the app's or named as another program's (openbox's own configuration
// takes Control+Alt with the arrows for its desktops).
void expectEveryKeyAccountedFor(const WindowManager& manager)
{
    const QList<SnapAction>& held = manager.heldElsewhere();
    for (SnapAction a : SnapActions::all())
        EXPECT_NE(manager.hotKeys().contains(a), held.contains(a)) << SnapActions::rawValue(a).toStdString();
}

// The real window service, counting the moves asked of it.
class CountingWindows final : public Windows {
public:
    explicit CountingWindows(Windows& inner) : m_inner(inner) {}
    int moves = 0;
    WindowAccess access() const override { return m_inner.access(); }
    QString problem() const override { return m_inner.problem(); }
    QList<WindowInfo> list() const override { return m_inner.list(); }
    std::optional<WindowInfo> active() const override { return m_inner.active(); }
    QList<ScreenArea> screens() const override { return m_inner.screens(); }
    bool setFrame(WindowId window, const QRect& frame) override
    {
        ++moves;
        return m_inner.setFrame(window, frame);
    }
    bool activateWindow(WindowId window) override { return m_inner.activateWindow(window); }
    bool askToClose(WindowId window) override { return m_inner.askToClose(window); }
    bool previewsAvailable() const override { return m_inner.previewsAvailable(); }
    QFuture<QImage> preview(WindowId window, int maxWidth) override { return m_inner.preview(window, maxWidth); }
    QImage icon(WindowId window, int size) const override { return m_inner.icon(window, size); }

private:
    Windows& m_inner;
};

} // namespace

// A key held down the way a server without detectable repeats sends it: a press, then a
// release and a press at one instant for each repeat, then the release.
void holdWithRepeatPairs(const QList<quint8>& modifiers, quint8 key, int repeats)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto fake = [&](quint8 type, quint8 code) { xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0); };
    for (quint8 m : modifiers)
        fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, key);
    xcb_flush(c);
    for (int i = 0; i < repeats; ++i) {
        QTest::qWait(40);
        fake(XCB_KEY_RELEASE, key);
        fake(XCB_KEY_PRESS, key);
        xcb_flush(c);
    }
    QTest::qWait(40);
    fake(XCB_KEY_RELEASE, key);
    for (quint8 m : modifiers)
        fake(XCB_KEY_RELEASE, m);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// The key codes of a key symbol's first key.
quint8 keycodeOf(const char* name)
{
    QProcess p;
    p.start(QStringLiteral("xmodmap"), {QStringLiteral("-pke")});
    p.waitForFinished(5000);
    const QRegularExpression line(QStringLiteral("^keycode\\s+(\\d+)\\s*=\\s*%1\\b").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
    return quint8(line.match(QString::fromLatin1(p.readAllStandardOutput())).captured(1).toUInt());
}

// A key held down repeats in the X server: the snap happens once all the same, for each of
// the snapping keys tried, whether the server sends the repeats as presses alone (detectable
// auto-repeat) or as releases and presses at one instant. The test waits for what it needs:
// repeats seen before the key goes up, and a last key of its own typed after, whose arrival
// says every event of the held key has been read.
TEST(WindowManagerX11, AHeldKeyActsOnce)
{
    X11WindowRig rig;
    ASSERT_EQ(rig.windows.access(), WindowAccess::Granted) << rig.windows.problem().toStdString();
    SplitScreen two({QRect(0, 0, 960, 1080), QRect(960, 0, 960, 1080)});
    ASSERT_TRUE(two.ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.windows.screens().size() == 2; }, 10000)) << "the second monitor";
    CountingWindows counting(rig.windows);
    WindowManager manager(counting, rig.keys, rig.defaults, rig.clock, [&rig] { return rig.monitors; }, 0);
    X11Client term("Term", 5103);
    const WindowId w = term.open("held", QRect(200, 200, 400, 300));
    ASSERT_TRUE(rig.waitFramed(w));
    ASSERT_TRUE(activateWindow(quint32(w)));
    manager.registerHotKeys();

    const QString last = QStringLiteral("kovantri.test.last");
    ASSERT_EQ(rig.keys.grab(last, {KeyChord{Qt::Key_F12, Qt::NoModifier}}).state, KeyGrab::State::Grabbed);
    int downs = 0, ups = 0, lastSeen = 0;
    QObject counter;
    QObject::connect(&rig.keys, &Keys::keyEvent, &counter, [&](const QString& set, KeyChord, bool down) {
        if (set == last)
            lastSeen += down;
        else if (set == QLatin1String(WindowManager::keySet))
            ++(down ? downs : ups);
    });
    // Types the last key and waits for it; then the snaps the held key queued have been asked.
    auto everythingRead = [&] {
        const int before = lastSeen;
        typeKeys({"F12"});
        const bool seen = QTest::qWaitFor([&] { return lastSeen > before; }, 10000);
        QCoreApplication::sendPostedEvents();
        return seen;
    };

    for (const char* held : {"ctrl+alt+d", "ctrl+alt+super+Right"}) {
        SCOPED_TRACE(held);
        downs = ups = 0;
        counting.moves = 0;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QString::fromLatin1(held)});
        // Held until the server has repeated it a few times.
        EXPECT_TRUE(QTest::qWaitFor([&] { return downs > 3 || ups > 0; }, 20000))
            << "the key did not repeat: the test proves nothing";
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QString::fromLatin1(held)});
        ASSERT_TRUE(everythingRead());
        EXPECT_GT(downs, 3);
        EXPECT_EQ(ups, 1) << "a repeat looked like letting go";
        EXPECT_EQ(counting.moves, 1);
    }

    // The pairs are made with XTest, whose events take the server's time as each is handled:
    // on a loaded machine the server may be held up between a pair's release and press, and
    // stamp them a few milliseconds apart, as a hand would. A run can then fail without a
    // fault; one whose every pair kept its instant must pass, and a fault fails them all.
    const quint8 control = keycodeOf("Control_L"), alt = keycodeOf("Alt_L"), d = keycodeOf("d");
    ASSERT_TRUE(control && alt && d);
    QStringList runs;
    for (int attempt = 0; attempt < 5; ++attempt) {
        downs = ups = 0;
        counting.moves = 0;
        holdWithRepeatPairs({control, alt}, d, 8);
        ASSERT_TRUE(everythingRead());
        runs << QStringLiteral("%1 up, %2 moves").arg(ups).arg(counting.moves);
        if (ups == 1 && counting.moves == 1)
            break;
    }
    EXPECT_TRUE(runs.last() == QStringLiteral("1 up, 1 moves")) << "a repeat looked like letting go: "
                                                               << runs.join(QStringLiteral("; ")).toStdString();
    rig.keys.release(last);
}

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

TEST(WindowManagerX11, AKeyAnotherProgramHoldsIsReportedAndTakenBackWhenFree)
{
    RivalKeys rival;
    ASSERT_TRUE(rival.ok());
    ASSERT_TRUE(rival.grab(SnapActions::chord(SnapAction::center)));
    X11WindowRig rig;
    rig.manager.registerHotKeys();
    EXPECT_FALSE(rig.manager.hotKeys().contains(SnapAction::center));
    EXPECT_TRUE(rig.manager.heldElsewhere().contains(SnapAction::center));
    expectEveryKeyAccountedFor(rig.manager);
    EXPECT_TRUE(rig.keys.isGrabbed(WindowManager::keySet));

    // Still held at the next try: still reported.
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_TRUE(rig.manager.heldElsewhere().contains(SnapAction::center));

    // The other program lets go (its ungrab has reached the server when this returns): the
    // next try takes the key, and it snaps.
    rival.ungrabAll();
    rig.clock.advance(WindowManager::retryMs);
    EXPECT_TRUE(rig.manager.hotKeys().contains(SnapAction::center));
    EXPECT_FALSE(rig.manager.heldElsewhere().contains(SnapAction::center));
    expectEveryKeyAccountedFor(rig.manager);

    X11Client term("Term", 5104);
    const WindowId w = term.open("free", QRect(0, 0, 400, 300));
    ASSERT_TRUE(rig.waitFramed(w));
    ASSERT_TRUE(activateWindow(quint32(w)));
    const QRect vf = rig.windows.screens().value(0).visible;
    const QRect before = rig.find(w)->frame;
    typeKeys({"ctrl+alt+c"});
    const QRect centred(vf.x() + (vf.width() - before.width()) / 2, vf.y() + (vf.height() - before.height()) / 2,
                        before.width(), before.height());
    ASSERT_GT((before.center() - centred.center()).manhattanLength(), 20) << "already centred: the test proves nothing";
    EXPECT_TRUE(QTest::qWaitFor([&] { return (rig.find(w)->frame.center() - centred.center()).manhattanLength() <= 2; }, 5000))
        << "the freed key did not centre the window";
}

// Long after a refusal the timed tries are minutes apart; a keymap change and a window going
// away bring a try at once, so a key let go then is the app's without waiting for them.
TEST(WindowManagerX11, HeldKeysAreTriedAtOnceWhenTheKeymapChangesOrAWindowGoesAway)
{
    RivalKeys rival;
    ASSERT_TRUE(rival.ok());
    X11WindowRig rig;
    auto heldUntilFreed = [&](const std::function<void()>& free) {
        rig.manager.setSnappingEnabled(false);
        ASSERT_TRUE(rival.grab(SnapActions::chord(SnapAction::center)));
        rig.manager.setSnappingEnabled(true);
        ASSERT_TRUE(rig.manager.heldElsewhere().contains(SnapAction::center));
        rig.clock.advance(3600 * 1000);
        ASSERT_TRUE(rig.manager.heldElsewhere().contains(SnapAction::center));
        rival.ungrabAll();
        free();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            rig.clock.runPending();
            return rig.manager.hotKeys().contains(SnapAction::center);
        }, 5000));
        expectEveryKeyAccountedFor(rig.manager);
    };

    // A key code nothing uses gets a symbol, and loses it again.
    const quint8 spare = 254;
    heldUntilFreed([&] {
        QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode %1 = F33").arg(spare)});
    });
    QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode %1 =").arg(spare)});

    auto term = std::make_unique<X11Client>("Term", 5105);
    ASSERT_TRUE(rig.waitFramed(term->open("leaving", QRect(0, 0, 300, 200))));
    QTest::qWait(100);
    heldUntilFreed([&] { term.reset(); });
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
