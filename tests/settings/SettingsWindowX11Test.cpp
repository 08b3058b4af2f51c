#include "app/diagnostics/MonitorTestWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/MonitorsSettings.h"
#include "app/ui/Glass.h"
#include "fixtures/X11Helpers.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// The share of a window's pixels on the screen that are (nearly) black.
double blackShare(const QImage& shot)
{
    int black = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            black += QColor(shot.pixel(x, y)).lightness() < 16;
    return shot.isNull() ? 1.0 : double(black) / (shot.width() * shot.height());
}

// What the X server shows where a window is, once it has been drawn.
QImage onScreen(QWidget* window)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QTest::qWait(200);
    const QRect r = window->geometry() & QGuiApplication::primaryScreen()->geometry();
    return test::serverPixels(r.adjusted(2, 2, -2, -2));
}

} // namespace

// Without a compositor, a window opened after the settings window was shown is drawn, as the
// X server shows it (not only as the widget believes it painted itself).
TEST(SettingsWindowX11, WindowsOpenedAfterTheSettingsWindowAreDrawn)
{
    ASSERT_FALSE(Glass::translucencyAvailable()) << "this test wants a desktop without a compositor";
    Glass::keepPopupsOpaqueWithoutCompositor(); // as the app does at start
    test::SimMenuRig rig(2);
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.refreshAll();
    SettingsNavigation nav;
    SettingsWindowHost host(rig.clock, nav);
    host.setPaneBuilder(SettingsPane::Monitors, [&](SettingsNavigation& n) {
        return new MonitorsSettings(n, *rig.manager, rig.defaults, MonitorsPaneActions{});
    });
    host.show(SettingsPane::Monitors);
    rig.clock.runPending();
    const QImage settings = onScreen(host.window());
    EXPECT_LT(blackShare(settings), 0.5);
    EXPECT_TRUE(settings.save(test::screenshotDir() + "/settings-window-x11.png"));

    QWidget* monitorTest = MonitorTestWindow::show(rig.manager->controllers().value(0), *rig.manager);
    ASSERT_TRUE(monitorTest);
    const QImage shot = onScreen(monitorTest);
    EXPECT_TRUE(shot.save(test::screenshotDir() + "/monitor-test-after-settings-x11.png"));
    EXPECT_LT(blackShare(shot), 0.5) << "the monitor test window is black on the screen";
    MonitorTestWindow::closeAll();
    host.window()->close();
}
