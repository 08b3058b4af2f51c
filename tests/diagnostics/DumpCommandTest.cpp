#include "app/diagnostics/DumpCommand.h"
#include "app/monitors/SettingsStore.h"
#include "fixtures/Fixtures.h"
#include "platform/Defaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace kov;
using DumpCommand::Option;
using DumpCommand::Request;

struct ScanCase {
    const char* name;
    QStringList args;
    std::optional<Request> expected;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(DumpCommandScan, FirstCompleteOptionInTableOrderWins)
{
    QStringList args{"/usr/bin/kovantri"};
    args += GetParam().args;
    EXPECT_EQ(DumpCommand::scan(args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpCommandScan,
    ::testing::Values(
        ScanCase{"none", {}, std::nullopt},
        ScanCase{"singleDash", {"-dump"}, std::nullopt},
        ScanCase{"caseDiffers", {"--Dump"}, std::nullopt},
        ScanCase{"dump", {"--dump"}, Request{Option::Dump, {}}},
        ScanCase{"discoverBeatsDumpWherever", {"--dump", "--discover"}, Request{Option::Discover, {}}},
        ScanCase{"assignComplete", {"--assign", "K", "webos", "10.0.0.2"}, Request{Option::Assign, {"K", "webos", "10.0.0.2"}}},
        ScanCase{"assignIncompleteFallsThrough", {"--assign", "K", "webos", "--dump"},
                 Request{Option::Assign, {"K", "webos", "--dump"}}},
        ScanCase{"assignTooFew", {"--dump", "--assign", "K", "webos"}, Request{Option::Dump, {}}},
        ScanCase{"assignBadKindPassedOver", {"--assign", "K", "hdmi", "h", "--dump"}, Request{Option::Dump, {}}},
        ScanCase{"assignKindCaseSensitive", {"--assign", "K", "WEBOS", "h"}, std::nullopt},
        ScanCase{"assignAutoIsComplete", {"--assign", "K", "auto", "h"}, Request{Option::Assign, {"K", "auto", "h"}}},
        ScanCase{"firstAssignCounts", {"--assign", "K", "--assign", "L", "webos", "h"}, std::nullopt},
        ScanCase{"recordDemoLastWithDump", {"--dump", "--record-demo"}, Request{Option::Dump, {}}},
        ScanCase{"recordDemo", {"--record-demo", "/tmp/f"}, Request{Option::RecordDemo, {"/tmp/f"}}},
        ScanCase{"identifyBeforeWindow", {"--window", "--identify"}, Request{Option::Identify, {}}},
        ScanCase{"webosRawOptionalJson", {"--webos-raw", "tv", "ssap://x"}, Request{Option::WebosRaw, {"tv", "ssap://x"}}},
        ScanCase{"webosGetKeepsRest", {"--webos-get", "tv", "picture", "backlight", "dim:a:b"},
                 Request{Option::WebosGet, {"tv", "picture", "backlight", "dim:a:b"}}},
        ScanCase{"webosSetIncomplete", {"--webos-set", "tv", "backlight"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AssignCase {
    const char* name;
    QStringList operands;
    int status;
    const char* output;
    friend void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandAssign : public ::testing::TestWithParam<AssignCase> {};

TEST_P(DumpCommandAssign, StoresOnlyNetworkKindsAndValidHosts)
{
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    QString text;
    QTextStream out(&text);
    EXPECT_EQ(DumpCommand::assign(store, GetParam().operands, out), GetParam().status);
    out.flush();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(GetParam().output))) << text.toStdString();
    const bool stored = defaults.contains("monitors.v1");
    EXPECT_EQ(stored, GetParam().status == 0);
    if (stored) {
        const auto s = store.settings(GetParam().operands[0], true);
        EXPECT_EQ(s.networkHost, GetParam().operands[2]);
        EXPECT_FALSE(s.lgInputMode); // assigned with the plain defaults
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpCommandAssign,
    ::testing::Values(
        AssignCase{"webos", {"1E6D-5B09-0", "webos", "192.168.1.20"}, 0, "OK: 1E6D-5B09-0 \u2192 webos 192.168.1.20\n"},
        AssignCase{"samsungName", {"any text", "samsung", "tv.local"}, 0, "OK: any text \u2192 samsung tv.local\n"},
        AssignCase{"ipv6", {"K", "webos", "fe80::1"}, 0, "OK: K"},
        AssignCase{"auto", {"K", "auto", "10.0.0.1"}, 1, "hiba: "},
        AssignCase{"ddc", {"K", "ddc", "10.0.0.1"}, 1, "hiba: "},
        AssignCase{"url", {"K", "webos", "http://10.0.0.1/"}, 1, "hiba: "},
        AssignCase{"spaces", {"K", "webos", "10.0.0.1; rm"}, 1, "hiba: "},
        AssignCase{"badIpv4", {"K", "webos", "300.1.1.1"}, 1, "hiba: "},
        AssignCase{"empty", {"K", "webos", ""}, 1, "hiba: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The real program: "--assign" ends it before any window, with the record on disk.
TEST(DumpCommandProcess, AssignEndToEnd)
{
    const QString exe = kov::test::buildDir() + "/kovantri";
    ASSERT_TRUE(QFile::exists(exe)) << exe.toStdString();
    struct Run {
        QStringList args;
        int status;
        QByteArray stdoutText;
        bool stored;
    };
    const QList<Run> runs{
        {{"--assign", "10AC-A0CB-1", "samsung", "192.168.1.30"}, 0, "OK: 10AC-A0CB-1 \xe2\x86\x92 samsung 192.168.1.30\n", true},
        {{"--assign", "10AC-A0CB-1", "ddc", "192.168.1.30"}, 1, "hiba: ", false},
    };
    for (const auto& run : runs) {
        QTemporaryDir home;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("KOVANTRI_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(exe, run.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << "the process kept running";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), run.status);
        EXPECT_TRUE(p.readAllStandardOutput().startsWith(run.stdoutText));
        FileDefaults stored(home.path() + "/kovantri/defaults.json");
        ASSERT_EQ(stored.contains("monitors.v1"), run.stored);
        if (run.stored) {
            const auto doc = QJsonDocument::fromJson(*stored.data("monitors.v1")).object();
            const auto rec = doc.value("10AC-A0CB-1").toObject();
            EXPECT_EQ(rec.value("networkKind").toString(), "samsung");
            EXPECT_EQ(rec.value("networkHost").toString(), "192.168.1.30");
            EXPECT_EQ(rec.value("control").toString(), "auto");
        }
    }
}
