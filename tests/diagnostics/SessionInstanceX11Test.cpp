// A second start on a real X server: the running copy's menu window comes back.
#include "fixtures/Fixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The visible windows titled "Kovantri" that are not the first-run window (of its fixed width).
QStringList visibleMenuWindows()
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Kovantri$"});
    search.waitForFinished(5000);
    QStringList out;
    for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        QProcess geometry;
        geometry.start("xdotool", {"getwindowgeometry", id});
        geometry.waitForFinished(5000);
        if (!QString::fromUtf8(geometry.readAllStandardOutput()).contains("Geometry: 480x"))
            out << id;
    }
    return out;
}

// Whether the window manager manages the window and shows it (WM_STATE says Normal).
bool managedNormal(const QString& window)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", window, "WM_STATE"});
    xprop.waitForFinished(5000);
    return QString::fromUtf8(xprop.readAllStandardOutput()).contains("window state: Normal");
}

std::unique_ptr<QProcess> startApp(const QString& config)
{
    auto app = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVANTRI_PLATFORM", "sim");
    env.insert("XDG_CONFIG_HOME", config);
    app->setProcessEnvironment(env);
    app->start(kov::test::buildDir() + "/kovantri", {});
    EXPECT_TRUE(app->waitForStarted(10000));
    return app;
}

} // namespace

// Without a tray the menu is an ordinary window. The user minimises it and starts Kovantri
// again from the applications menu: the second start ends, and the first copy's window is
// back, the only one.
TEST(SessionInstanceX11, ASecondStartBringsBackTheMinimisedMenuWindow)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run through scripts/with-x11.sh";
    QTemporaryDir config;
    auto first = startApp(config.path());
    QStringList windows;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(windows = visibleMenuWindows()).isEmpty(); }, 20000))
        << "the menu window did not appear";
    const QString window = windows.first();

    // The window manager takes a request about a window only once it manages it (it has
    // given the window its WM_STATE); a loaded machine may still be busy with it, so the
    // request is repeated until the window is gone from the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return managedNormal(window); }, 20000)) << "the window manager did not take the window";
    const bool minimised = QTest::qWaitFor(
        [&] {
            QProcess::execute("xdotool", {"windowminimize", window});
            return QTest::qWaitFor([&] { return !visibleMenuWindows().contains(window); }, 2000);
        },
        30000);
    ASSERT_TRUE(minimised) << "the window manager did not minimise the window";

    auto second = startApp(config.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleMenuWindows() == QStringList{window}; }, 10000))
        << "shown: " << visibleMenuWindows().join(' ').toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    first->terminate();
    if (!first->waitForFinished(5000))
        first->kill();
}
