#include "app/diagnostics/MonitorTestWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/MonitorsSettings.h"
#include "app/ui/Glass.h"
#include "fixtures/X11Helpers.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTimer>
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

// The same as a person does it: the monitor test opened with a real click in the settings
// window, so that it maps over that window under the pointer and takes the focus, then the
// Target input list opened with a click. As the X server shows them (read from the root, as
// a screenshot tool reads it), both are drawn.
TEST(SettingsWindowX11, WindowsOpenedByClicksInTheSettingsWindowAreDrawn)
{
    ASSERT_FALSE(Glass::translucencyAvailable()) << "this test wants a desktop without a compositor";
    Glass::keepPopupsOpaqueWithoutCompositor();
    test::SimMenuRig rig(2);
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.refreshAll();
    SettingsNavigation nav;
    SettingsWindowHost host(rig.clock, nav);
    MonitorsPaneActions actions;
    QWidget* monitorTest = nullptr;
    actions.openMonitorTest = [&](MonitorController& c) {
        for (const MonitorControllerPtr& p : rig.manager->controllers())
            if (p.get() == &c)
                monitorTest = MonitorTestWindow::show(p, *rig.manager);
    };
    host.setPaneBuilder(SettingsPane::Monitors, [&](SettingsNavigation& n) {
        return new MonitorsSettings(n, *rig.manager, rig.defaults, actions);
    });
    host.show(SettingsPane::Monitors);
    rig.clock.runPending();
    ASSERT_FALSE(onScreen(host.window()).isNull());

    auto* testButton = host.window()->findChild<QPushButton*>(QStringLiteral("monitorTest"));
    ASSERT_TRUE(testButton && testButton->isVisible());
    for (int attempt = 0; attempt < 3 && !monitorTest; ++attempt) {
        test::clickAt(testButton->mapToGlobal(testButton->rect().center()));
        QDeadlineTimer opened(4'000);
        while (!monitorTest && !opened.hasExpired())
            QTest::qWait(20);
    }
    ASSERT_TRUE(monitorTest) << "the click did not open the monitor test";
    const QImage drawn = onScreen(monitorTest);
    EXPECT_LT(blackShare(drawn), 0.5) << "the monitor test window is black on the screen";
    MonitorTestWindow::closeAll();

    // The list opens in a loop of its own; it is read from inside that loop.
    auto* target = host.window()->findChild<QComboBox*>(QStringLiteral("targetInput"));
    ASSERT_TRUE(target && target->isVisible());
    host.window()->raise();
    host.window()->activateWindow();
    (void)QTest::qWaitForWindowActive(host.window(), 5000); // a click that only activates it is made again
    QImage list;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || !popup->windowHandle() || !popup->windowHandle()->isExposed())
            return;
        watch.stop();
        list = onScreen(popup);
        popup->close();
    });
    watch.start();
    // On a loaded machine a click can reach the window before the window manager has given it
    // the focus back, and only activate it: the list is asked for again, at most three times.
    for (int attempt = 0; attempt < 3 && list.isNull(); ++attempt) {
        test::clickAt(target->mapToGlobal(target->rect().center()));
        QDeadlineTimer listed(4'000);
        while (list.isNull() && !listed.hasExpired())
            QTest::qWait(20);
    }
    watch.stop();
    ASSERT_FALSE(list.isNull()) << "the click did not open the Target input list";
    EXPECT_TRUE(list.save(test::screenshotDir() + "/target-input-list-x11.png"));
    EXPECT_LT(blackShare(list), 0.5) << "the Target input list is black on the screen";
    host.window()->close();
}
