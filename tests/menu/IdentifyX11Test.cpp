/*
 * Puts one badge over a focused window on a real X server, then clicks at the badge's centre and
 * checks that the window below gets the press and keeps activation and keyboard focus.
 */
#include "app/menu/Identify.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/X11Helpers.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

// Under a real X server and window manager: the overlay takes neither clicks nor focus.
TEST(IdentifyX11, ClickAtPanelCentreReachesTheWindowBelow)
{
    test::WindowBelow below;
    ASSERT_TRUE(below.showFocused());

    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    Monitor m;
    m.displayID = 1;
    m.key = "K";
    m.name = "Monitor";
    QList<MonitorControllerPtr> list{std::make_shared<MonitorController>(m, store)};
    const QString screen = QGuiApplication::primaryScreen()->name();
    IdentifyMonitors overlay(clock, [&] { return list; }, [&](quint32) { return screen; });
    overlay.show(4);
    // Only the fade follows the virtual clock; exposure, focus and clicks below are waited for in
    // real time.
    clock.advance(200);
    ASSERT_EQ(overlay.panels().size(), 1);
    QWidget* panel = overlay.panels().first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 5000));
    // Expects the wait to time out: the window below must stay active for the full 300 ms.
    EXPECT_FALSE(QTest::qWaitFor([&] { return QApplication::activeWindow() != &below; }, 300));

    test::clickAt(panel->geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses() == 1; }, 3000));
    EXPECT_EQ(QApplication::activeWindow(), &below);
    EXPECT_TRUE(below.edit()->hasFocus());
}
