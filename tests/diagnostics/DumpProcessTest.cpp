// The command line of the real program, on the simulated desktop.
#include "app/diagnostics/DumpCommand.h"
#include "fixtures/FakeWebOSTv.h"
#include "fixtures/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::FakeWebOSTv;

namespace {

struct ProcessResult {
    bool finished = false;
    int status = -1;
    QString out; // UTF-8
};

// Runs kovantri with its own settings folder; the event loop keeps turning meanwhile, so
// fake monitors in this process answer.
ProcessResult kovantri(const QStringList& args, const QMap<QString, QString>& extraEnv = {}, int limitMs = 60000,
                       const QString& workingDirectory = {})
{
    const QString exe = kov::test::buildDir() + "/kovantri";
    EXPECT_TRUE(QFile::exists(exe)) << exe.toStdString();
    QTemporaryDir home;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KOVANTRI_PLATFORM", "sim");
    env.insert("LANG", "en_US.UTF-8");
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "KOVANTRI_SIM", "KOVANTRI_WEBOS_PORT"})
        env.remove(name);
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(exe, args);
    ProcessResult run;
    if (!p.waitForStarted(10000))
        return run;
    run.finished = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, limitMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
    run.status = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    return run;
}

// A scenario file for the simulated desktop.
QString scenario(QTemporaryDir& dir, const QByteArray& json)
{
    const QString path = dir.filePath("scenario.json");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    return path;
}

} // namespace

// Two monitors: one answering with known levels, one that never answers on its cable.
TEST(DumpProcess, DumpGoldenWithTwoSimulatedMonitors)
{
    QTemporaryDir dir;
    const QString path = scenario(dir, R"({"displays": [
      {"id": 2, "connector": "HDMI-1", "name": "LG ULTRAFINE", "vendor": 7789, "model": 23305, "serial": 0,
       "width": 2560, "height": 1440, "refresh": 59.95, "ddc": {"silent": true}},
      {"id": 1, "connector": "DP-1", "name": "DELL U2720Q", "vendor": 4268, "model": 41291, "serial": 808530508,
       "width": 3840, "height": 2160, "refresh": 60, "main": true,
       "ddc": {"brightness": [70, 100], "contrast": [40, 100], "volume": [12, 100], "input": 17}}],
     "permissions": {"accessibility": false, "screenRecording": true}})");
    const ProcessResult en = kovantri({"--dump"}, {{"KOVANTRI_SIM", path}});
    ASSERT_TRUE(en.finished);
    EXPECT_EQ(en.status, 0);
    EXPECT_EQ(en.out, QString::fromUtf8(
                          "accessibility: false\n"
                          "DELL U2720Q  displayID=1  key=10AC-A14B-808530508  ddcChannel=true  vezérlés=ddc\n"
                          "  brightness: 70/100\n"
                          "  contrast: 40/100\n"
                          "  volume: 12/100\n"
                          "  bemenet: 0x11  [0x1B, 0x0F, 0x10, 0x11, 0x12, 0x19]\n"
                          "LG ULTRAFINE  displayID=2  key=1E6D-5B09-0  ddcChannel=true  vezérlés=ddc\n"
                          "  brightness: –\n"
                          "  contrast: –\n"
                          "  volume: –\n"
                          "  bemenet: –  [0x1B, 0x0F, 0x10, 0x11, 0x12, 0x19]\n"
                          "  állapot: The monitor does not answer on DDC/CI. Enable DDC/CI in the monitor's menu, "
                          "or use network control (LG webOS / Samsung).\n"));

    // Only the control names follow the language.
    const ProcessResult hu = kovantri({"--dump"}, {{"KOVANTRI_SIM", path}, {"LANG", "hu_HU.UTF-8"}});
    ASSERT_TRUE(hu.finished);
    EXPECT_TRUE(hu.out.contains(QString::fromUtf8("  fényerő: 70/100\n  kontraszt: 40/100\n  hangerő: 12/100\n")))
        << hu.out.toStdString();
    EXPECT_TRUE(hu.out.contains(QString::fromUtf8("  bemenet: 0x11  [")));
}

TEST(DumpProcess, DumpWithoutMonitors)
{
    QTemporaryDir dir;
    const QString path = scenario(dir, R"({"displays": [], "permissions": {"accessibility": true}})");
    const ProcessResult run = kovantri({"--dump"}, {{"KOVANTRI_SIM", path}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, QString::fromUtf8("accessibility: true\nNincs külső monitor\n"));
}

// Without a platform chosen on purpose, the report never shows simulated monitors: with no
// display to ask, it has none to report.
TEST(DumpProcess, DumpOfTheRealDesktopNeverFallsBackToTheSimulatedOne)
{
    const ProcessResult run =
        kovantri({"--dump"}, {{"KOVANTRI_PLATFORM", QString()}, {"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.endsWith(QString::fromUtf8("Nincs külső monitor\n"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("displayID="));
}

// The option scan of the real program: the first complete option in the fixed order runs.
TEST(DumpProcess, IncompleteOptionsArePassedOver)
{
    QTemporaryDir dir;
    const QString path = scenario(dir, R"({"displays": [], "permissions": {"accessibility": true}})");
    const QString dump = QString::fromUtf8("accessibility: true\nNincs külső monitor\n");
    const QList<QStringList> cases{
        {"--dump", "--assign", "K", "webos"},
        {"--assign", "K", "hdmi", "10.0.0.1", "--dump"},
        {"--dump", "--record-demo"},
        {"--webos-get", "127.0.0.1", "--dump"}, // complete: "--dump" is its category
    };
    for (int i = 0; i < cases.size(); ++i) {
        const ProcessResult run = kovantri(cases[i], {{"KOVANTRI_SIM", path}, {"KOVANTRI_WEBOS_PORT", "1"}});
        ASSERT_TRUE(run.finished) << cases[i].join(' ').toStdString();
        if (i < 3) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, dump) << cases[i].join(' ').toStdString();
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.startsWith("hiba: connectionFailed(")) << run.out.toStdString();
        }
    }
}

// The webOS options end to end against the fake LG monitor; the simulated desktop lets the
// options use the fake's port.
TEST(DumpProcess, WebosOptionsAgainstTheFakeMonitor)
{
    FakeWebOSTv tv;
    ASSERT_TRUE(tv.listen());
    tv.volume = 9;
    tv.on("bad/uri", [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("404 no such service or method"); });
    const QMap<QString, QString> env{{"KOVANTRI_WEBOS_PORT", QString::number(tv.port())}};
    const struct {
        QStringList args;
        int status;
        const char* out;
    } cases[] = {
        {{"--webos-set", "127.0.0.1", "backlight", "+5"}, 0, "ok\n"},
        {{"--webos-get", "127.0.0.1", "picture", "backlight", "contrast"}, 0,
         "{\"returnValue\":true,\"settings\":{\"backlight\":5,\"contrast\":\"80\"}}\n"},
        {{"--webos-set", "127.0.0.1", "backlight", "abc"}, 0, "ok\n"},
        {{"--webos-raw", "127.0.0.1", "audio/getVolume", "{not json"}, 0,
         "{\"returnValue\":true,\"volumeStatus\":{\"muteStatus\":false,\"volume\":9}}\n"},
        {{"--webos-button", "127.0.0.1", "HOME"}, 0, "ok\n"},
        {{"--webos-raw", "127.0.0.1", "bad/uri"}, 1, "hiba: server(\"404 no such service or method\")\n"},
        {{"--webos-get", "127.0.0.1", "picture", "dim:hdmi1"}, 1,
         "hiba: badDimension(\"dim:hdmi1\"): expected dim:<input>:<range>\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = kovantri(c.args, env);
        ASSERT_TRUE(run.finished) << c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_EQ(run.out, QString::fromUtf8(c.out)) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(tv.backlight, QJsonValue(0)); // the last "set" sent "abc" as 0
    ASSERT_EQ(tv.requests("audio/getVolume").size(), 1);
    EXPECT_FALSE(tv.requests("audio/getVolume").at(0).contains("payload"));
    EXPECT_TRUE(tv.pointerFrames().contains("type:button\nname:HOME\n\n"));
}

// A module under the network module's name in the current folder, or in a folder of
// LD_LIBRARY_PATH, is never loaded: the program opens its own from its tree, and talks to the
// monitor through it.
TEST(DumpProcess, AModulePlantedOnTheLoadersPathIsNeverLoaded)
{
    FakeWebOSTv tv;
    ASSERT_TRUE(tv.listen());
    QTemporaryDir planted;
    const QString stranger = kov::test::buildDir() + "/tests/libkovantri-planted.so";
    ASSERT_TRUE(QFile::exists(stranger)) << stranger.toStdString();
    for (const char* name : {"libkovantri-network.so", "libkovantri-keyring.so"})
        ASSERT_TRUE(QFile::copy(stranger, planted.filePath(name)));
    const QString marker = planted.filePath("announced");
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"an empty entry (the current folder)", ":/nonexistent"},
        {"an empty entry at the end", "/nonexistent:"},
        {"the folder itself", planted.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run =
            kovantri({"--webos-get", "127.0.0.1", "picture", "backlight"},
                     {{"KOVANTRI_WEBOS_PORT", QString::number(tv.port())}, {"LD_LIBRARY_PATH", c.path},
                      {"KOVANTRI_PLANTED_MARKER", marker}},
                     60000, planted.path());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.startsWith("{\"returnValue\":true,\"settings\":{\"backlight\":")) << run.out.toStdString();
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST(DumpProcess, RecordDemoWritesNumberedFramesOfTheMovingSliders)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath("demo/frames");
    const ProcessResult run = kovantri({"--record-demo", frames});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.out.startsWith("frames: ")) << run.out.toStdString();
    const int n = run.out.mid(8).trimmed().toInt();
    const QStringList files = QDir(frames).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), n);
    ASSERT_GT(n, 10);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(files[i], QStringLiteral("f%1.png").arg(i, 4, 10, QLatin1Char('0')));

    // Rows of pixels that differ from the first frame. Brightness moves and comes back;
    // volume ends higher than it began. So some rows change during the run and are the
    // same again at the end (the brightness slider), and the last frame differs from the
    // first (the volume slider).
    const QImage first(QDir(frames).filePath(files.first()));
    const QImage last(QDir(frames).filePath(files.last()));
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first.size(), last.size());
    auto changedRows = [&](const QImage& img) {
        QSet<int> rows;
        for (int y = 0; y < first.height(); ++y) {
            if (std::memcmp(first.constScanLine(y), img.constScanLine(y), size_t(first.bytesPerLine())) != 0)
                rows.insert(y);
        }
        return rows;
    };
    const QSet<int> atEnd = changedRows(last);
    EXPECT_FALSE(atEnd.isEmpty());
    QSet<int> cameBack;
    for (const QString& f : files) {
        const QImage img(QDir(frames).filePath(f));
        if (img.size() == first.size())
            cameBack += changedRows(img) - atEnd;
    }
    EXPECT_FALSE(cameBack.isEmpty());
}

TEST(DumpProcess, RecordDemoWithoutMonitorExitsWithOne)
{
    QTemporaryDir dir;
    const QString path = scenario(dir, R"({"displays": []})");
    const QString frames = dir.filePath("frames");
    const ProcessResult run = kovantri({"--record-demo", frames}, {{"KOVANTRI_SIM", path}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(QDir(frames).entryList(QDir::Files).isEmpty());
}

TEST(DumpProcess, IdentifyEndsByItself)
{
    const ProcessResult run = kovantri({"--identify"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.isEmpty());
}

// The help and the version are printed and the process ends before any window, tray item or
// settings file is made: started where no display can be reached and the GUI is told to use
// one anyway (which ends any program that starts its GUI), it still succeeds.
TEST(DumpProcess, HelpAndVersionPrintWithoutStartingTheApp)
{
    using Option = DumpCommand::Option;
    QTemporaryDir config;
    const QMap<QString, QString> noDisplay{{"DISPLAY", QString()},
                                           {"WAYLAND_DISPLAY", QString()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"XDG_CONFIG_HOME", config.path()}};
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--dump", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProcessResult run = kovantri(args, noDisplay, 20000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0);
        const QStringList lines = run.out.split('\n');
        // Every option of the command-line mode has its line.
        for (Option option : {Option::Discover, Option::Assign, Option::Identify, Option::Window, Option::RecordDemo,
                              Option::WebosSet, Option::WebosButton, Option::WebosRaw, Option::WebosGet, Option::Dump}) {
            const QString name = DumpCommand::optionName(option);
            EXPECT_EQ(lines.filter(QRegularExpression("^  " + QRegularExpression::escape(name) + "( |$)")).size(), 1)
                << name.toStdString();
        }
        EXPECT_FALSE(run.out.contains("accessibility:")) << "the dump did not run";
    }
    const ProcessResult version = kovantri({"--version"}, noDisplay, 20000);
    ASSERT_TRUE(version.finished);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(QRegularExpression("^Kovantri \\d+(\\.\\d+)*\\n$").match(version.out).hasMatch())
        << version.out.toStdString();
    EXPECT_TRUE(QDir(config.path()).isEmpty()) << "no settings were written";
}
