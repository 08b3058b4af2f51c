#include "fixtures/X11Windows.h"
#include "platform/linux/LinuxWindows.h"

#include <QTest>

#include <gtest/gtest.h>

#include <tuple>

using namespace kov;
using namespace kov::test;

TEST(LinuxWindowsX11, ListsWindowsWithClassProcessTitleFrameAndFocus)
{
    LinuxWindows windows;
    ASSERT_TRUE(windowManagerUp(windows)) << windows.problem().toStdString();
    X11Client editor("Editor", 4101);
    ASSERT_TRUE(editor.ok());
    const WindowId a = editor.open(QString::fromUtf8("notes — draft"), QRect(200, 150, 400, 300));
    const WindowId b = editor.open("second", QRect(300, 250, 400, 300));

    const auto first = waitFramed(windows, a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->appClass, "Editor");
    EXPECT_EQ(first->instance, "editor");
    EXPECT_EQ(first->pid, 4101);
    EXPECT_EQ(first->title, QString::fromUtf8("notes — draft"));
    EXPECT_TRUE(first->ordinary);
    EXPECT_FALSE(first->minimized);
    EXPECT_EQ(first->geometry.size(), QSize(400, 300));
    // The frame holds the client and the title bar above it.
    EXPECT_TRUE(first->frame.contains(first->geometry));
    EXPECT_GT(first->geometry.top(), first->frame.top());
    ASSERT_TRUE(waitFramed(windows, b));
    // The window manager gives the newly mapped b the focus in its own time; a activated
    // before that would lose it to b again.
    const auto activeIs = [&](WindowId id) {
        const auto active = windows.active();
        return active && active->id == id;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeIs(b); }, 20000)) << "b never got the focus";

    // Listed in the order they appeared; the focused one is in front.
    ASSERT_TRUE(activateWindow(quint32(a)));
    qsizetype ia = -1, ib = -1;
    QList<WindowInfo> list;
    const bool settled = QTest::qWaitFor([&] {
        list = windows.list();
        ia = ib = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].id == a)
                ia = i;
            if (list[i].id == b)
                ib = i;
        }
        return ia >= 0 && ib >= 0 && list[ia].stacking > list[ib].stacking && activeIs(a);
    }, 20000);
    ASSERT_GE(ia, 0);
    ASSERT_GT(ib, ia);
    EXPECT_GT(list[ia].stacking, list[ib].stacking);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(activeIs(a));
}

TEST(LinuxWindowsX11, ScreensLeaveOutWhatDocksReserve)
{
    LinuxWindows windows;
    ASSERT_TRUE(windowManagerUp(windows)) << windows.problem().toStdString();
    const QList<ScreenArea> before = windows.screens();
    ASSERT_EQ(before.size(), 1);
    EXPECT_TRUE(before[0].primary);
    EXPECT_EQ(before[0].frame, QRect(0, 0, 1920, 1080));

    X11Client panel("Panel", 4102);
    panel.openBottomDock(40, 0, 1919);
    QRect visible;
    std::ignore = QTest::qWaitFor([&] {
        visible = windows.screens().value(0).visible;
        return visible != before[0].visible;
    }, 5000);
    EXPECT_EQ(visible, QRect(0, 0, 1920, 1040));
    // A dock is no window a person works in.
    for (const WindowInfo& w : windows.list()) {
        if (w.appClass == "Panel") {
            EXPECT_FALSE(w.ordinary);
        }
    }
}

TEST(LinuxWindowsX11, SetFrameUnmaximisesAndPlacesTheOuterFrame)
{
    LinuxWindows windows;
    ASSERT_TRUE(windowManagerUp(windows)) << windows.problem().toStdString();
    X11Client viewer("Viewer", 4103);
    const WindowId w = viewer.open("photo", QRect(100, 100, 300, 200));
    ASSERT_TRUE(waitFramed(windows, w));
    viewer.maximise(quint32(w));
    // Maximised for good: the state, and the frame over the whole screen without borders.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto now = listedWindow(windows, w);
        return now->maximized && now->frame == QRect(0, 0, 1920, 1080) && now->geometry.left() == 0;
    }, 5000));

    const QRect target(150, 120, 640, 480);
    ASSERT_TRUE(windows.setFrame(w, target));
    std::optional<WindowInfo> after;
    std::ignore = QTest::qWaitFor([&] {
        after = listedWindow(windows, w);
        return after && after->frame == target;
    }, 5000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->frame, target);
    EXPECT_FALSE(after->maximized);
    EXPECT_FALSE(windows.setFrame(0, target));
}

TEST(LinuxWindowsX11, EachMonitorLosesOnlyWhatItsOwnDockReserves)
{
    LinuxWindows windows;
    ASSERT_TRUE(windowManagerUp(windows)) << windows.problem().toStdString();
    // A monitor of full height on the left, a shorter one on the right.
    SplitScreen split({QRect(0, 0, 960, 1080), QRect(960, 0, 960, 700)});
    ASSERT_TRUE(split.ok());
    X11Client panel("Panel", 4104);
    // Along the right monitor's bottom edge: reserved from the X screen's bottom.
    panel.openBottomDock(1080 - 700 + 30, 960, 1919);
    QList<ScreenArea> screens;
    std::ignore = QTest::qWaitFor([&] {
        screens = windows.screens();
        return screens.size() == 2 && screens[1].visible.height() != 700;
    }, 5000);
    ASSERT_EQ(screens.size(), 2);
    EXPECT_TRUE(screens[0].primary);
    EXPECT_FALSE(screens[1].primary);
    EXPECT_EQ(screens[0].name, "kov0");
    EXPECT_EQ(screens[0].visible, QRect(0, 0, 960, 1080));
    EXPECT_EQ(screens[1].frame, QRect(960, 0, 960, 700));
    EXPECT_EQ(screens[1].visible, QRect(960, 0, 960, 670));
}
