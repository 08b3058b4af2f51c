#include "fixtures/Fixtures.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the real program until its panel is ready and returns what it said on stderr.
QString startUntilReady(const QMap<QString, QString>& changes)
{
    QTemporaryDir config;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("KOVANTRI_EXIT_WHEN_READY", "1");
    for (const char* name : {"KOVANTRI_PLATFORM", "KOVANTRI_SIM", "QT_QPA_PLATFORM"})
        env.remove(name);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(kov::test::buildDir() + "/kovantri", {});
    EXPECT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitCode(), 0);
    return QString::fromUtf8(app.readAllStandardError());
}

} // namespace

// The program as started: an X server that answers means the real desktop; the simulated one
// stands in only where there is no display at all, and says why. (Whether a monitor is
// connected never decides; the table in PlatformChoiceTest covers that.)
TEST(PlatformChoiceX11, RealWithADisplaySimulatedWithout)
{
    const QString onDesktop = startUntilReady({});
    EXPECT_TRUE(onDesktop.contains("ready rss_kb=")) << onDesktop.toStdString();
    EXPECT_FALSE(onDesktop.contains("simulated desktop")) << onDesktop.toStdString();

    const QString noDisplay = startUntilReady({{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}});
    EXPECT_TRUE(noDisplay.contains("ready rss_kb=")) << noDisplay.toStdString();
    EXPECT_TRUE(noDisplay.contains("Kovantri is running on the simulated desktop: no X11 display"))
        << noDisplay.toStdString();
}
