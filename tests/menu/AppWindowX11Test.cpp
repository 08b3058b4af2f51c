#include "fixtures/Fixtures.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ShownWindow {
    QString id;
    QSize size;
};

// The visible windows titled "Kovantri", with their sizes.
QList<ShownWindow> kovantriWindows()
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Kovantri$"});
    search.waitForFinished(5000);
    QList<ShownWindow> out;
    for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        QProcess geometry;
        geometry.start("xdotool", {"getwindowgeometry", id});
        geometry.waitForFinished(5000);
        const QString text = QString::fromUtf8(geometry.readAllStandardOutput());
        const auto at = text.indexOf("Geometry: ");
        const QString size = at >= 0 ? text.mid(at + 10).section('\n', 0, 0) : QString();
        out.append({id, QSize(size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt())});
    }
    return out;
}

// The first-run window is the one of its fixed width; the menu is the other.
constexpr int kOnboardingWidth = 480;

} // namespace

// The real program on the simulated desktop under a window manager without a tray: the
// menu comes up as an ordinary window, and beside it the first-run window, since setup was
// never finished.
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
    bool onboarding = false;
    // The first refresh draws the cards: wait until the menu has grown to hold them.
    // A window that never grows still gets its screenshot; the size check below reports it.
    (void)QTest::qWaitFor(
        [&] {
            window.clear();
            onboarding = false;
            bool grown = false;
            for (const ShownWindow& w : kovantriWindows()) {
                if (w.size.width() == kOnboardingWidth) {
                    onboarding = true;
                } else {
                    window = w.id;
                    grown = w.size.height() > 400;
                }
            }
            return grown && onboarding;
        },
        20000);
    ASSERT_FALSE(window.isEmpty()) << "no Kovantri window appeared";
    EXPECT_TRUE(onboarding) << "the first-run window did not open at launch";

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
