#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/DrmTree.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/EdidBuilder.h"
#include "fixtures/Fixtures.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxDisplayServices.h"
#include "platform/linux/LinuxDisplays.h"

#include <QDBusConnection>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kov;
using test::DrmTree;
using test::edidOf;

// A Wayland session as people run one: weston with XWayland, whose two RandR outputs
// (XWAYLAND0, XWAYLAND1) carry no EDID and name no connector. The two monitors come from
// the kernel's connectors, with their own keys and buses, whether the X display is there
// or not. (Outside the anonymous namespace: the tests gtest derives from it are not in it either.)
class MonitorsUnderWeston : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) << "run under scripts/with-weston.sh";
        tree.add(DrmTree::connector("card0-DP-1").withEdid(edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1)).withChild("i2c-7"));
        tree.add(DrmTree::connector("card0-HDMI-A-1").withEdid(edidOf("DEL", "DELL U2720Q", 0xa0f1, 3)).withDdc("i2c-3"));
        tree.add(DrmTree::connector("card0-eDP-1").withEdid(edidOf("BOE", "", 0x0abc, 0)).withChild("i2c-2"));
    }

    // Key and bus of every monitor, by key.
    QStringList monitors(Displays& displays)
    {
        LinuxDisplayServices services(tree.root(), tree.devRoot());
        MemoryDefaults defaults;
        SettingsStore store(defaults);
        MonitorList list(displays, [&] { return AVServiceScanner::scan(&services); }, store, nullptr);
        QStringList out;
        for (const Monitor& m : list.currentMonitors())
            out << m.key + QLatin1Char('@') + (m.ddc ? m.ddc->bus()->name().section(QLatin1Char('/'), -1) : QString());
        out.sort();
        return out;
    }

    DrmTree tree;
    const QStringList expected = {QStringLiteral("10AC-A0F1-3@i2c-3"), QStringLiteral("1E6D-5B09-1@i2c-7")};
};

TEST_F(MonitorsUnderWeston, DisplaySet)
{
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, tree.root());
    ASSERT_TRUE(displays.displayProblem().isEmpty()) << displays.displayProblem().toStdString();
    // What XWayland itself shows, read with no connector to match.
    DrmTree noConnectors;
    QStringList outputs;
    for (const auto& d : LinuxDisplays(QString(), QDBusConnection(QString()), nullptr, noConnectors.root()).online()) {
        outputs << d.screenName;
        EXPECT_TRUE(d.edid.isEmpty());
    }
    EXPECT_EQ(outputs, QStringList({"XWAYLAND0", "XWAYLAND1"}));

    EXPECT_EQ(monitors(displays), expected);
    // XWayland says nothing that places them; the menu is told once.
    EXPECT_FALSE(displays.problem().isEmpty());
    const auto online = displays.online();
    EXPECT_EQ(std::count_if(online.begin(), online.end(), [](const DisplayInfo& d) { return d.builtin; }), 1);
}

TEST_F(MonitorsUnderWeston, DisplayUnset)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LinuxDisplays displays(QString(), QDBusConnection(QString()), nullptr, tree.root());
    qputenv("DISPLAY", display);
    EXPECT_FALSE(displays.displayProblem().isEmpty());
    EXPECT_EQ(monitors(displays), expected);
    EXPECT_FALSE(displays.problem().isEmpty());
}

// The real program as a user starts it in a Wayland session: WAYLAND_DISPLAY set and DISPLAY
// unset from its start, no GUI platform asked for. It runs in a mount namespace of its own
// whose /sys/class/drm is the fixture's tree; any /dev/i2c-N of the fixture that the machine
// running the test has is /dev/null there, so no real monitor is spoken to. (Outside the
// anonymous namespace, like the fixture it builds on.)
class ProgramUnderWeston : public MonitorsUnderWeston {
protected:
    void SetUp() override
    {
        MonitorsUnderWeston::SetUp();
        if (HasFatalFailure())
            return;
        if (QProcess::execute("unshare", {"--mount", "--propagation", "private", "true"}) != 0)
            GTEST_SKIP() << "no mount namespace of its own for the program (needs root)";
    }

    // Starts kovantri with the changes to the session's environment (a null value removes one).
    std::unique_ptr<QProcess> start(const QStringList& args, const QMap<QString, QString>& changes = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        for (const char* name : {"QT_QPA_PLATFORM", "KOVANTRI_PLATFORM", "KOVANTRI_SIM", "KOVANTRI_EXIT_WHEN_READY"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("LANG", "C.UTF-8");
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        const QString script = QStringLiteral(
            "set -e; mount -t tmpfs kovantri-test /sys/class; ln -s \"$1\" /sys/class/drm; shift; "
            "for n in 3 7; do if [ -e /dev/i2c-$n ]; then mount --bind /dev/null /dev/i2c-$n; fi; done; "
            "exec \"$@\"");
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start("unshare", QStringList{"--mount", "--propagation", "private", "sh", "-c", script, "sh", tree.root(),
                                        test::buildDir() + "/kovantri"}
                                + args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    static bool endsWithin(QProcess& p, int ms)
    {
        return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ms);
    }

    // Key and DDC channel of every monitor in a report of "--dump", sorted.
    static QStringList reported(const QString& out)
    {
        static const QRegularExpression line(QStringLiteral("  key=(\\S+)  ddcChannel=(\\w+)"));
        QStringList keys;
        for (auto it = line.globalMatch(out); it.hasNext();) {
            const auto m = it.next();
            keys << m.captured(1) + QStringLiteral(" ddc=") + m.captured(2);
        }
        keys.sort();
        return keys;
    }

    QTemporaryDir config;
    const QStringList dumped = {QStringLiteral("10AC-A0F1-3 ddc=true"), QStringLiteral("1E6D-5B09-1 ddc=true")};
};

// The report of this computer lists both monitors with their keys, on Wayland and whenever
// a GUI platform is missing or fails: the start never aborts.
TEST_F(ProgramUnderWeston, DumpListsBothMonitorsWhateverTheGuiPlatform)
{
    const struct {
        const char* what;
        QMap<QString, QString> changes;
        bool offscreen; // the program says it has no display
    } cases[] = {
        {"Wayland alone", {}, false},
        {"a Wayland display that does not answer", {{"WAYLAND_DISPLAY", "kovantri-nobody-listens"}}, true},
        {"a GUI platform asked for that is not installed", {{"QT_QPA_PLATFORM", "kovantri-no-such-plugin"}}, false},
        {"a dead Wayland display beside XWayland",
         {{"WAYLAND_DISPLAY", "kovantri-nobody-listens"}, {"DISPLAY", qEnvironmentVariable("DISPLAY")}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = start({"--dump"}, c.changes);
        ASSERT_TRUE(endsWithin(*p, 120000));
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        const QString err = QString::fromUtf8(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
        EXPECT_EQ(reported(out), dumped) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(out.contains("DELL U2720Q") && out.contains("LG ULTRAFINE")) << out.toStdString();
        EXPECT_EQ(err.contains("no display, the window is offscreen"), c.offscreen) << err.toStdString();
    }
}

// The app itself on Wayland: on the real desktop, in a window of its own where weston offers
// no tray, and saying where its menu went.
TEST_F(ProgramUnderWeston, AppWithoutATraySaysWhereItsMenuIs)
{
    auto p = start({}, {{"KOVANTRI_EXIT_WHEN_READY", "1"}});
    ASSERT_TRUE(endsWithin(*p, 120000));
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("ready rss_kb=")) << err.toStdString();
    EXPECT_TRUE(err.contains("this desktop shows no tray; the menu is in the window titled Kovantri")) << err.toStdString();
    EXPECT_FALSE(err.contains("simulated desktop")) << err.toStdString();
    EXPECT_FALSE(err.contains("offscreen")) << err.toStdString();

    // No display that answers (no X server, a Wayland one that is gone): the window is
    // offscreen, where nobody can see it, and the terminal says that alone.
    auto offscreen = start({}, {{"KOVANTRI_EXIT_WHEN_READY", "1"}, {"WAYLAND_DISPLAY", "kovantri-nobody-listens"}});
    ASSERT_TRUE(endsWithin(*offscreen, 120000));
    const QString said = QString::fromUtf8(offscreen->readAllStandardError());
    EXPECT_EQ(offscreen->exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("no display, the window is offscreen")) << said.toStdString();
    EXPECT_FALSE(said.contains("the menu is in the window titled Kovantri")) << said.toStdString();
}

// Where the session has a StatusNotifier host, the tray item appears on Wayland too.
TEST_F(ProgramUnderWeston, AppWithATrayShowsItsItem)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty());
    test::FakeStatusNotifierWatcher tray(address, true);
    ASSERT_TRUE(tray.ok());
    auto p = start({});
    (void)QTest::qWaitFor([&] { return p->state() == QProcess::NotRunning || !tray.items().isEmpty(); }, 120000);
    EXPECT_EQ(p->state(), QProcess::Running);
    p->terminate();
    if (!p->waitForFinished(20000))
        p->kill();
    p->waitForFinished(5000);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(tray.items().size(), 1) << tray.items().join(' ').toStdString() << err.toStdString();
    EXPECT_FALSE(err.contains("shows no tray")) << err.toStdString();
    EXPECT_FALSE(err.contains("offscreen")) << err.toStdString();
}
