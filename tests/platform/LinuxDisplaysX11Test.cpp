#include "platform/linux/LinuxDisplays.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kov {
namespace {

// Xvfb gives one output ("screen") with one mode and no EDID; xrandr changes it the way a
// desktop's display settings would.
class LinuxDisplaysX11 : public ::testing::Test {
protected:
    static QString run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("xrandr"), args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "xrandr " << args.join(QLatin1Char(' ')).toStdString() << " failed: "
                          << p.readAllStandardError().toStdString() << p.errorString().toStdString();
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    void SetUp() override
    {
        const QList<DisplayInfo> list = displays.online();
        ASSERT_EQ(list.size(), 1) << displays.problem().toStdString();
        output = list.first();
        // The mode in use is the one marked with '*' below the output's line.
        const QStringList lines = run({QStringLiteral("--query")}).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("   ")) && line.contains(QLatin1Char('*')))
                originalMode = line.trimmed().section(QLatin1Char(' '), 0, 0);
        }
        ASSERT_FALSE(originalMode.isEmpty()) << "xrandr is missing or shows no current mode";
    }

    void TearDown() override
    {
        if (originalMode.isEmpty())
            return;
        run({QStringLiteral("--output"), output.screenName, QStringLiteral("--mode"), originalMode,
             QStringLiteral("--pos"), QStringLiteral("0x0")});
        if (modeAdded) {
            run({QStringLiteral("--delmode"), output.screenName, kTestMode});
            run({QStringLiteral("--rmmode"), kTestMode});
        }
    }

    // Every notice that arrives for one xrandr call, merged per display.
    QMap<quint32, quint32> noticesOf(const QStringList& args)
    {
        QSignalSpy spy(&displays, &Displays::reconfigured);
        run(args);
        spy.wait(5000);
        // A round trip on our connection makes sure every event of the call has been read.
        displays.online();
        QCoreApplication::processEvents();
        QMap<quint32, quint32> merged;
        for (const QList<QVariant>& notice : spy)
            merged[notice.at(0).toUInt()] |= notice.at(1).toUInt();
        return merged;
    }

    void addTestMode()
    {
        run({QStringLiteral("--newmode"), kTestMode, QStringLiteral("74.25"), QStringLiteral("1280"),
             QStringLiteral("1390"), QStringLiteral("1430"), QStringLiteral("1650"), QStringLiteral("720"),
             QStringLiteral("725"), QStringLiteral("730"), QStringLiteral("750"), QStringLiteral("+hsync"),
             QStringLiteral("+vsync")});
        modeAdded = true;
        run({QStringLiteral("--addmode"), output.screenName, kTestMode});
    }

    const QString kTestMode = QStringLiteral("kovtest720");
    // No DRM connectors: the X outputs alone, whatever the machine running the test has.
    LinuxDisplays displays{QString(), QDBusConnection(QString()), nullptr, QStringLiteral("/nonexistent/drm")};
    DisplayInfo output;
    QString originalMode;
    bool modeAdded = false;
};

TEST_F(LinuxDisplaysX11, OnlineListsTheVirtualScreen)
{
    EXPECT_TRUE(displays.problem().isEmpty()) << displays.problem().toStdString();
    EXPECT_NE(output.id, 0u);
    EXPECT_FALSE(output.screenName.isEmpty());
    EXPECT_EQ(output.pixelSize, QSizeF(1920, 1080));
    // Xvfb has no EDID and no timing for its mode.
    EXPECT_TRUE(output.edid.isEmpty());
    EXPECT_EQ(output.vendor, 0u);
    EXPECT_EQ(output.model, 0u);
    EXPECT_EQ(output.serial, 0u);
    EXPECT_EQ(output.refreshRate, 0.0);
    EXPECT_TRUE(output.main);
    EXPECT_FALSE(output.builtin);
    EXPECT_FALSE(output.mirrorOf.has_value());
}

// xrandr shifts a lone output back to the origin, so moves are left to the flag table tests.
TEST_F(LinuxDisplaysX11, ModeChangesAreReported)
{
    addTestMode();
    const quint32 id = output.id;
    const struct {
        const char* what;
        QString mode;
        QSizeF size;
        double refreshRate;
    } steps[] = {
        // The test mode has real timings, unlike Xvfb's own.
        {"new mode", kTestMode, QSizeF(1280, 720), 60.0},
        {"back", originalMode, QSizeF(1920, 1080), 0.0},
    };
    for (const auto& step : steps) {
        const QMap<quint32, quint32> notices
            = noticesOf({QStringLiteral("--output"), output.screenName, QStringLiteral("--mode"), step.mode});
        EXPECT_EQ(notices, (QMap<quint32, quint32>{{id, DisplaySetMode}})) << step.what;
        const QList<DisplayInfo> now = displays.online();
        ASSERT_EQ(now.size(), 1) << step.what;
        EXPECT_EQ(now.first().pixelSize, step.size) << step.what;
        EXPECT_NEAR(now.first().refreshRate, step.refreshRate, 0.01) << step.what;
        EXPECT_TRUE(now.first().main) << step.what;
    }
}

} // namespace
} // namespace kov
