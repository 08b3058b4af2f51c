/*
 * Checks how SimWindows builds a desktop from a scenario and how it answers frame changes. Screens
 * and windows come from JSON in the first test and from add() in the second. A frame is the
 * window's geometry plus its margins, and setFrame() takes the outer rectangle and works back to
 * the inner one.
 */
#include "platform/sim/SimWindows.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kov;

namespace {

QJsonObject simWindowsScenario()
{
    return QJsonDocument::fromJson(R"({
        "screens": [{"name": "A", "x": 0, "y": 0, "width": 1000, "height": 800, "top": 30},
                    {"name": "B", "x": 1000, "y": 0, "width": 500, "height": 400, "right": 20}],
        "windows": [{"class": "Editor", "pid": 7, "title": "one", "x": 10, "y": 40, "width": 300, "height": 200},
                    {"class": "broken"},
                    {"class": "Term", "pid": 8, "title": "two", "x": 50, "y": 60, "width": 100, "height": 100}],
        "active": 0
    })").object();
}

} // namespace

TEST(SimWindows, ScenarioGivesScreensWindowsStackingAndFocus)
{
    SimWindows windows(simWindowsScenario());
    const QList<ScreenArea> screens = windows.screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_TRUE(screens[0].primary);
    EXPECT_EQ(screens[0].visible, QRect(0, 30, 1000, 770));
    // Reserved edges are cut from the full screen: "right": 20 leaves 500 - 20 = 480 in width.
    EXPECT_EQ(screens[1].visible, QRect(1000, 0, 480, 400));

    const QList<WindowInfo> list = windows.list();
    ASSERT_EQ(list.size(), 2); // the entry without a size is left out
    EXPECT_EQ(list[0].appClass, "Editor");
    EXPECT_EQ(list[1].appClass, "Term");
    // The focused window came to the front.
    EXPECT_EQ(list[0].stacking, 1);
    EXPECT_EQ(list[1].stacking, 0);
    ASSERT_TRUE(windows.active());
    EXPECT_EQ(windows.active()->id, list[0].id);
}

TEST(SimWindows, SetFrameUnmaximisesAndKeepsTheSmallestSize)
{
    SimWindows windows;
    WindowInfo info;
    info.geometry = QRect(100, 100, 400, 300);
    const WindowId id = windows.add(info, QMargins(2, 20, 2, 2));
    // The margins grow the geometry outwards: 100 - 2 = 98, 100 - 20 = 80, 400 + 4 = 404, 300 + 22
    // = 322.
    EXPECT_EQ(windows.window(id)->frame, QRect(98, 80, 404, 322));
    windows.setMaximized(id, true);
    windows.setMinimumSize(id, QSize(200, 150));

    EXPECT_TRUE(windows.setFrame(id, QRect(0, 0, 100, 500)));
    EXPECT_FALSE(windows.window(id)->maximized);
    // The frame 100x500 leaves 96x478 inside the margins. The width is raised to the minimum 200,
    // while the height already exceeds 150.
    EXPECT_EQ(windows.window(id)->geometry, QRect(2, 20, 200, 478));
    EXPECT_FALSE(windows.setFrame(id + 99, QRect(0, 0, 10, 10)));

    windows.setAccess(WindowAccess::Unsupported, "no window control here");
    EXPECT_FALSE(windows.setFrame(id, QRect(0, 0, 300, 300)));
    EXPECT_TRUE(windows.list().isEmpty());
    // Three setFrame() calls leave a count of one: an unknown id and unsupported access add
    // nothing.
    EXPECT_EQ(windows.requests(), 1);
}
