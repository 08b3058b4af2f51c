#include "fixtures/Fixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// The real program on the simulated desktop under a window manager without a tray: the
// menu comes up as an ordinary window.
TEST(AppWindowX11, WithoutTrayTheMenuIsAWindow)
{
    QTemporaryDir config;
    QProcess app;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVANTRI_PLATFORM", "sim");
    env.insert("XDG_CONFIG_HOME", config.path());
    app.setProcessEnvironment(env);
    app.start(kov::test::buildDir() + "/kovantri", {});
    ASSERT_TRUE(app.waitForStarted(10000));

    QString window;
    const bool found = QTest::qWaitFor(
        [&] {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--name", "^Kovantri$"});
            search.waitForFinished(5000);
            window = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
            return !window.isEmpty();
        },
        20000);
    ASSERT_TRUE(found) << "no Kovantri window appeared";
    // The first refresh draws the cards: wait until the window has grown to hold them.
    // A window that never grows still gets its screenshot; the size check below reports it.
    (void)QTest::qWaitFor(
        [&] {
            QProcess geometry;
            geometry.start("xdotool", {"getwindowgeometry", window});
            geometry.waitForFinished(5000);
            const QString out = QString::fromUtf8(geometry.readAllStandardOutput());
            const auto at = out.indexOf("Geometry: ");
            return at >= 0 && out.mid(at + 10).section('x', 1, 1).section('\n', 0, 0).toInt() > 400;
        },
        20000);

    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong());
    const QString dir = kov::test::buildDir() + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/app-window-x11.png"));
    EXPECT_EQ(shot.width(), 380);
    EXPECT_GT(shot.height(), 200);

    app.terminate();
    if (!app.waitForFinished(5000))
        app.kill();
}
