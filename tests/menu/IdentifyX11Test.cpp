#include "app/menu/Identify.h"
#include "app/monitors/SettingsStore.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

// Under a real X server and window manager: the overlay takes neither clicks nor focus.
TEST(IdentifyX11, ClickAtPanelCentreReachesTheWindowBelow)
{
    QWidget below;
    below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(50, 50, -50, -50));
    auto* edit = new QLineEdit(&below);
    int presses = 0;
    struct Counter : QObject {
        int& n;
        explicit Counter(int& c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++n;
            return false;
        }
    } counter(presses);
    below.installEventFilter(&counter);
    below.show();
    below.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&below, 5000));
    edit->setFocus();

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
    clock.advance(200);
    ASSERT_EQ(overlay.panels().size(), 1);
    QWidget* panel = overlay.panels().first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 5000));
    EXPECT_FALSE(QTest::qWaitFor([&] { return QApplication::activeWindow() != &below; }, 300));

    const QPoint c = panel->geometry().center();
    QProcess::execute("xdotool", {"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 3000));
    EXPECT_EQ(QApplication::activeWindow(), &below);
    EXPECT_TRUE(edit->hasFocus());
}
