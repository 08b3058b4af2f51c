/*
 * Checks the command-line mode in two layers: functions of DumpCommand called directly on tables
 * of cases, and the built kovantri binary run as a separate process. The tests follow a command's
 * path: scan turns the argument list into a Request or nothing, assign stores a monitor's network
 * record through SettingsStore, and the payload, value, reply and error functions shape what goes
 * to a webOS monitor and what is printed. Direct assign cases write into MemoryDefaults, while the
 * process tests point XDG_CONFIG_HOME at a temporary folder and inspect what is left there.
 * Discovery is answered by a scripted service, so its result does not depend on the network.
 */
#include "app/diagnostics/DumpCommand.h"
#include "app/core/Async.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/monitors/StartupServices.h"
#include "app/monitors/net/WebOSError.h"
#include "fixtures/Fixtures.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace kov;
using DumpCommand::Option;
using DumpCommand::Request;

// One argument list, without the program path, and the request it must yield; std::nullopt means
// that no option in it was complete. gtest finds PrintTo by argument-dependent lookup and then
// shows the case name instead of the bytes of the struct.
struct ScanCase {
    const char* name;
    QStringList args;
    std::optional<Request> expected;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandScan : public ::testing::TestWithParam<ScanCase> {};

// The position on the command line does not decide between two complete options; the fixed order
// inside scan does. An option that lacks operands, or has one it refuses, is passed over and the
// search goes on with the next option in that order.
TEST_P(DumpCommandScan, FirstCompleteOptionInTableOrderWins)
{
    // scan receives the whole argument vector, so the program path must come first, as in a real
    // start. The cases with no further arguments show that this path alone yields no request.
    QStringList args{"/usr/bin/kovantri"};
    args += GetParam().args;
    EXPECT_EQ(DumpCommand::scan(args), GetParam().expected);
}

// Operands are taken by count, even when they look like options: "--assign K webos --dump" has its
// three words, so "--dump" becomes the host and no dump is requested. Only the first occurrence of
// an option is examined: in "--assign K --assign L webos h" the kind would be the second
// "--assign", which is refused, and the later complete one is not tried. Surplus words are dropped
// for options of fixed length, while --webos-get keeps the rest of the line.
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
        ScanCase{"webosSetIncomplete", {"--webos-set", "tv", "backlight"}, std::nullopt},
        ScanCase{"discoverCaseDiffers", {"--Discover", "--dump"}, Request{Option::Dump, {}}},
        ScanCase{"optionWithValueAttached", {"--dump=1", "--window=yes"}, std::nullopt},
        ScanCase{"programPathIsNoOption", {}, std::nullopt},
        ScanCase{"recordDemoBeatsWebos", {"--webos-set", "tv", "backlight", "5", "--record-demo", "d"},
                 Request{Option::RecordDemo, {"d"}}},
        ScanCase{"windowBeatsRecordDemo", {"--record-demo", "d", "--window"}, Request{Option::Window, {}}},
        ScanCase{"webosSetTakesThree", {"--webos-set", "tv", "backlight", "+5", "extra"},
                 Request{Option::WebosSet, {"tv", "backlight", "+5"}}},
        ScanCase{"webosSetBeatsButton", {"--webos-button", "tv", "ENTER", "--webos-set", "tv", "b", "1"},
                 Request{Option::WebosSet, {"tv", "b", "1"}}},
        ScanCase{"webosButtonIncompleteFallsToRaw", {"--webos-raw", "tv", "audio/getVolume", "--webos-button", "tv"},
                 Request{Option::WebosRaw, {"tv", "audio/getVolume", "--webos-button"}}},
        ScanCase{"webosButton", {"--webos-button", "tv", "ENTER"}, Request{Option::WebosButton, {"tv", "ENTER"}}},
        ScanCase{"webosGetHostOnlyPassedOver", {"--dump", "--webos-get", "tv"}, Request{Option::Dump, {}}},
        ScanCase{"firstWebosGetCounts", {"--webos-get", "tv", "--dump"}, Request{Option::WebosGet, {"tv", "--dump"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The operands are the monitor key, the control kind and the host, in that order. The output is
// only the start of the expected text, so a case can leave out the end of its line.
struct AssignCase {
    const char* name;
    QStringList operands;
    int status;
    const char* output;
    // The LG input mode a new record gets: the controller's default for the key's vendor.
    bool lgInputMode = false;
    friend void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandAssign : public ::testing::TestWithParam<AssignCase> {};

// A refused kind or host must leave the store without any record, so the status and the presence
// of the key are checked together.
TEST_P(DumpCommandAssign, StoresOnlyNetworkKindsAndValidHosts)
{
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    QString text;
    QTextStream out(&text);
    EXPECT_EQ(DumpCommand::assign(store, GetParam().operands, out), GetParam().status);
    out.flush();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(GetParam().output))) << text.toStdString();
    // The store begins empty, so this key can exist only if assign saved something.
    const bool stored = defaults.contains("monitors.v1");
    EXPECT_EQ(stored, GetParam().status == 0);
    if (stored) {
        // The second argument is the opposite of the expected mode on purpose: if the record
        // lacked the mode and the passed value came back, the check of lgInputMode below would
        // fail.
        const auto s = store.settings(GetParam().operands[0], !GetParam().lgInputMode);
        EXPECT_EQ(s.networkHost, GetParam().operands[2]);
        EXPECT_EQ(s.lgInputMode, GetParam().lgInputMode);
    }
}

// The LG mode depends on the first field of the key: 1E6D-5B09-0 gets it, with or without the "#2"
// suffix, while 10AC-1E6D-1 does not, because there 1E6D stands in the second field. The key
// itself may be free text. "auto" is refused here although scan accepts it as complete, so that
// refusal comes from assign. A host is a bare name or address: a URL, a space, an empty text or an
// octet above 255 gives status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpCommandAssign,
    ::testing::Values(
        AssignCase{"webos", {"1E6D-5B09-0", "webos", "192.168.1.20"}, 0, "OK: 1E6D-5B09-0 \u2192 webos 192.168.1.20\n", true},
        AssignCase{"lgSecondOfTwo", {"1E6D-5B09-0#2", "webos", "192.168.1.21"}, 0, "OK: 1E6D-5B09-0#2", true},
        AssignCase{"otherVendor", {"10AC-A0CB-1", "webos", "192.168.1.22"}, 0, "OK: 10AC-A0CB-1", false},
        AssignCase{"lgNumberElsewhere", {"10AC-1E6D-1", "webos", "192.168.1.23"}, 0, "OK: 10AC-1E6D-1", false},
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
    // The test needs the program to be built already; the assertion below stops with the path when
    // it is not.
    const QString exe = kov::test::buildDir() + "/kovantri";
    ASSERT_TRUE(QFile::exists(exe)) << exe.toStdString();
    struct Run {
        QStringList args;
        int status;
        QByteArray stdoutText;
        bool stored;
    };
    // The output is compared as raw bytes, so the arrow is spelled as its three UTF-8 bytes.
    const QList<Run> runs{
        {{"--assign", "10AC-A0CB-1", "samsung", "192.168.1.30"}, 0, "OK: 10AC-A0CB-1 \xe2\x86\x92 samsung 192.168.1.30\n", true},
        {{"--assign", "10AC-A0CB-1", "ddc", "192.168.1.30"}, 1, "hiba: ", false},
    };
    for (const auto& run : runs) {
        // A new folder for each run keeps the record saved by the first run from being found after
        // the second, which must store nothing.
        QTemporaryDir home;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        // The program keeps its settings below this folder, so the run neither reads nor changes
        // those of the user who starts the tests.
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // An inherited value would otherwise choose the platform for the child process.
        env.remove("KOVANTRI_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(exe, run.args);
        // The time limit turns a program that goes on into its event loop into a failure instead
        // of a hanging test.
        ASSERT_TRUE(p.waitForFinished(30000)) << "the process kept running";
        // An exit code has a meaning only after a normal exit, so a crash is told apart first.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), run.status);
        EXPECT_TRUE(p.readAllStandardOutput().startsWith(run.stdoutText));
        VirtualClock clock;
        // Opens the file the finished process wrote, through the same storage class, to read the
        // record back from disk.
        FileDefaults stored(home.path() + "/kovantri/defaults.json", clock);
        // This must stop the test on a mismatch, because the value is dereferenced below.
        ASSERT_EQ(stored.contains("monitors.v1"), run.stored);
        if (run.stored) {
            const auto doc = QJsonDocument::fromJson(*stored.data("monitors.v1")).object();
            const auto rec = doc.value("10AC-A0CB-1").toObject();
            EXPECT_EQ(rec.value("networkKind").toString(), "samsung");
            EXPECT_EQ(rec.value("networkHost").toString(), "192.168.1.30");
            // Assigning a network monitor stores its kind and host but leaves the control choice
            // at "auto".
            EXPECT_EQ(rec.value("control").toString(), "auto");
        }
    }
}

// A save that fails reaches the caller: the error line names the file and the reason, the
// status is 1, and whatever stands at the settings path is left as it was. The process ends
// at once (a FIFO there once hung it).
TEST(DumpCommandProcess, AssignThatCannotBeSavedSaysSo)
{
    const QString exe = kov::test::buildDir() + "/kovantri";
    ASSERT_TRUE(QFile::exists(exe)) << exe.toStdString();
    // Each entry prepares a different obstacle at or above the settings path. The make function
    // returns false when the obstacle could not be built, so a failed setup is not mistaken for a
    // result of the program.
    const struct {
        const char* name;
        std::function<bool(const QString& configHome)> make;
    } cases[] = {
        {"settingsFileIsADirectory", [](const QString& home) { return QDir().mkpath(home + "/kovantri/defaults.json"); }},
        {"settingsFileIsAFifo",
         [](const QString& home) {
             // The parent folder must exist before mkfifo can create the entry. Opening a FIFO can
             // block until the other end is opened, which is why this case also depends on the
             // time limit below.
             return QDir().mkpath(home + "/kovantri")
                 && ::mkfifo(QFile::encodeName(home + "/kovantri/defaults.json").constData(), 0600) == 0;
         }},
        {"configFolderIsAFile",
         [](const QString& home) {
             // A plain file takes the name of the settings folder, so neither that folder nor a
             // file inside it can be created.
             QFile f(home + "/kovantri");
             return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
         }},
    };
    for (const auto& c : cases) {
        QTemporaryDir home;
        ASSERT_TRUE(c.make(home.path())) << c.name;
        const QFileInfo before(home.path() + "/kovantri/defaults.json");
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("KOVANTRI_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(exe, {"--assign", "10AC-A0CB-1", "webos", "192.168.1.30"});
        // A save that blocks shows up here as a timeout, with the name of the obstacle.
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name << ": the process kept running";
        EXPECT_EQ(p.exitCode(), 1) << c.name;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // Only the part up to the path is fixed, because the reason after it differs between the
        // obstacles.
        EXPECT_TRUE(out.startsWith("hiba: settings cannot be saved to " + home.path() + "/kovantri/defaults.json: "))
            << c.name << ": " << out.toStdString();
        // A success line must not appear in addition to the error.
        EXPECT_FALSE(out.contains("OK:")) << c.name;
        QFileInfo after(before.filePath());
        after.setCaching(false);
        EXPECT_EQ(after.isDir(), before.isDir()) << c.name;
        EXPECT_EQ(after.isFile(), before.isFile()) << c.name;
    }
}

// ---- the values and payloads of the webOS options -----------------------------------

struct ValueCase {
    // The text is the operand as typed, and the value is the number it must become.
    const char* name;
    const char* text;
    qint64 value;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandSettingValue : public ::testing::TestWithParam<ValueCase> {};

// Refused text gives 0 rather than an error, so a caller cannot tell "abc" from a typed "0".
TEST_P(DumpCommandSettingValue, DecimalWithOptionalSignElseZero)
{
    EXPECT_EQ(DumpCommand::settingValue(QString::fromUtf8(GetParam().text)), GetParam().value);
}

// Numbers outside the qint64 range become 0 and are not clamped: 9223372036854775807 is kept, one
// more gives 0. The lowest value, -9223372036854775808, must still parse although its magnitude
// without the sign does not fit. Only ASCII digits count, and a space, a second sign or a trailing
// letter spoils the whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpCommandSettingValue,
    ::testing::Values(ValueCase{"plain", "42", 42}, ValueCase{"plus", "+5", 5}, ValueCase{"minus", "-3", -3},
                      ValueCase{"leadingZeros", "007", 7}, ValueCase{"empty", "", 0}, ValueCase{"letters", "abc", 0},
                      ValueCase{"signOnly", "-", 0}, ValueCase{"twoSigns", "+-5", 0}, ValueCase{"spaces", " 5", 0},
                      ValueCase{"trailing", "5x", 0}, ValueCase{"fraction", "5.0", 0}, ValueCase{"hex", "0x10", 0},
                      ValueCase{"otherDigits", "\u0665", 0}, // ARABIC-INDIC DIGIT FIVE
                      ValueCase{"max", "9223372036854775807", std::numeric_limits<qint64>::max()},
                      ValueCase{"twoToThe63", "9223372036854775808", 0},
                      ValueCase{"min", "-9223372036854775808", std::numeric_limits<qint64>::min()},
                      ValueCase{"belowMin", "-9223372036854775809", 0},
                      ValueCase{"huge", "99999999999999999999999", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// afterHost holds the words that follow the host: the category first, then setting keys and
// dimension words in any mixture.
struct GetCase {
    const char* name;
    QStringList afterHost;
    const char* payload; // JSON; empty when the arguments are refused
    friend void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }
};

class DumpCommandGetPayload : public ::testing::TestWithParam<GetCase> {};

TEST_P(DumpCommandGetPayload, KeysAndDimensionFromTheArguments)
{
    const auto got = DumpCommand::getPayload(GetParam().afterHost);
    // An empty expected payload marks a case that must be refused; the error text is then checked
    // and the payload is not looked at.
    if (*GetParam().payload == 0) {
        EXPECT_TRUE(got.error.startsWith("badDimension(")) << got.error.toStdString();
        return;
    }
    EXPECT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    // Both sides are compared as parsed objects, so spacing and member order in the expected text
    // do not matter, while the order inside the "keys" array does.
    EXPECT_EQ(got.payload, QJsonDocument::fromJson(GetParam().payload).object())
        << QJsonDocument(got.payload).toJson(QJsonDocument::Compact).toStdString();
}

// Empty fields are dropped before the input and range are taken: "dim::hdmi1::sdr:" leaves hdmi1
// and sdr, but "dim::sdr" leaves a single field and is refused. The first dimension word decides,
// so a later "dim:c" is ignored although it would be refused alone. "keys" is absent when only the
// category is given, yet present as an empty array when a dimension comes without keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpCommandGetPayload,
    ::testing::Values(
        GetCase{"categoryOnly", {"picture"}, R"({"category":"picture"})"},
        GetCase{"keysInOrder", {"picture", "contrast", "backlight"},
                R"({"category":"picture","keys":["contrast","backlight"]})"},
        GetCase{"keysAndDimension", {"picture", "backlight", "contrast", "dim:hdmi1:sdr"},
                R"({"category":"picture","keys":["backlight","contrast"],
                    "dimension":{"input":"hdmi1","dynamicRange":"sdr","_3dStatus":"2d"}})"},
        GetCase{"dimensionOnlyGivesEmptyKeys", {"picture", "dim:hdmi2:hdr10"},
                R"({"category":"picture","keys":[],"dimension":{"input":"hdmi2","dynamicRange":"hdr10","_3dStatus":"2d"}})"},
        GetCase{"emptyFieldsDropped", {"picture", "dim::hdmi1::sdr:"},
                R"({"category":"picture","keys":[],"dimension":{"input":"hdmi1","dynamicRange":"sdr","_3dStatus":"2d"}})"},
        GetCase{"extraFieldsIgnored", {"picture", "dim:a:b:c"},
                R"({"category":"picture","keys":[],"dimension":{"input":"a","dynamicRange":"b","_3dStatus":"2d"}})"},
        GetCase{"laterDimensionsIgnored", {"picture", "dim:a:b", "x", "dim:c"},
                R"({"category":"picture","keys":["x"],"dimension":{"input":"a","dynamicRange":"b","_3dStatus":"2d"}})"},
        GetCase{"dimensionWithoutRange", {"picture", "backlight", "dim:hdmi1"}, ""},
        GetCase{"dimensionEmpty", {"picture", "dim:"}, ""},
        GetCase{"dimensionEmptyInput", {"picture", "dim::sdr"}, ""},
        GetCase{"dimPrefixIsCaseSensitive", {"picture", "DIM:a"}, R"({"category":"picture","keys":["DIM:a"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DumpCommandRawPayload, OnlyAJsonObjectIsAPayload)
{
    EXPECT_EQ(DumpCommand::rawPayload(R"({"volume": 5, "x": {"y": [1]}})"),
              QJsonDocument::fromJson(R"({"volume":5,"x":{"y":[1]}})").object());
    // An empty object is a payload of its own and differs from std::nullopt, which stands for no
    // payload.
    EXPECT_EQ(DumpCommand::rawPayload("{}"), QJsonObject());
    // Valid JSON that is not an object, such as an array, a number or null, is turned down just
    // like broken text.
    for (const char* text : {"", "not json", "[1, 2]", "5", "\"text\"", "{\"a\": 1", "null"})
        EXPECT_EQ(DumpCommand::rawPayload(text), std::nullopt) << text;
}

TEST(DumpCommandReplyText, CompactJsonWithSortedKeys)
{
    QJsonObject inner{{"zeta", 1}, {"alpha", QJsonArray{true, "b"}}};
    QJsonObject reply{{"returnValue", true}, {"settings", inner}, {"a", "\u00e9\u2192"}, {"ctl", "x\x1b[2Jy"}};
    EXPECT_EQ(DumpCommand::replyText(reply),
              QString::fromUtf8("{\"a\":\"\u00e9\u2192\",\"ctl\":\"x\\u001b[2Jy\",\"returnValue\":true,"
                                "\"settings\":{\"alpha\":[true,\"b\"],\"zeta\":1}}"));
    EXPECT_EQ(DumpCommand::replyText({}), "{}");
}

TEST(DumpCommandErrorText, CaseNameWithItsText)
{
    const struct {
        std::exception_ptr error;
        const char* text;
    } cases[] = {
        {std::make_exception_ptr(WebOSError::timeout()), "timeout"},
        {std::make_exception_ptr(WebOSError::notConnected()), "notConnected"},
        {std::make_exception_ptr(WebOSError::badResponse()), "badResponse"},
        {std::make_exception_ptr(WebOSError::pairingRejected("403 User denied access")),
         "pairingRejected(\"403 User denied access\")"},
        {std::make_exception_ptr(WebOSError::server("bad \"key\"\\\n\x1b[0m")),
         "server(\"bad \\\"key\\\"\\\\\\n\\u{1b}[0m\")"},
        {std::make_exception_ptr(WebOSError::server("")), "server(\"\")"},
        {std::make_exception_ptr(ConnectionError("Connection refused")), "connectionFailed(\"Connection refused\")"},
        {std::make_exception_ptr(std::runtime_error("boom")), "boom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DumpCommand::errorText(c.error), QString::fromUtf8(c.text));
}

namespace {

// Stands in for the network search: it returns the prepared devices without waiting and remembers
// the time limit it was asked for.
class ScriptedDiscovery final : public NetworkDiscoveryService {
public:
    QList<NetworkDevice> devices;
    double askedSeconds = 0;
    QCoro::Task<QList<NetworkDevice>> discover(double timeoutSeconds) override
    {
        askedSeconds = timeoutSeconds;
        // Returns a copy, so the prepared list remains in the service for the test to change
        // between runs.
        co_return QList<NetworkDevice>(devices);
    }
};

// Carries the result of the awaited task out through a reference, since the test function is no
// coroutine and cannot await it. The service, the stream and the status must outlive the task;
// here it finishes before spawn returns.
QCoro::Task<> runDiscover(NetworkDiscoveryService& d, QTextStream& out, int& status)
{
    status = co_await DumpCommand::discover(d, out);
}

} // namespace

TEST(DumpCommandDiscover, OneTabSeparatedLinePerDeviceInTheOrderFound)
{
    ScriptedDiscovery discovery;
    // The first name contains a tab, a newline and an escape byte, which would break the columns
    // or reach the terminal if printed unchanged.
    discovery.devices = {
        {"192.168.1.9", ControlKind::Webos, "LG\tOLED\n\x1b[2J", "OLED55C1"},
        {"192.168.1.10", ControlKind::Samsung, "Samsung Q80", ""},
    };
    QString text;
    QTextStream out(&text);
    // A value discover is not expected to return, so a task that did not reach its end is noticed.
    int status = -1;
    spawn(runDiscover(discovery, out, status)); // the scripted search answers at once
    out.flush();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(discovery.askedSeconds, 3.0);
    // Each control character becomes one U+FFFD, so "LG", tab, "OLED", newline, escape, "[2J"
    // keeps its length and the line keeps its four columns. The empty model of the second device
    // still leaves its tab, so the line ends in a tab and a newline.
    EXPECT_EQ(text, QString::fromUtf8("webos\t192.168.1.9\tLG\uFFFDOLED\uFFFD\uFFFD[2J\tOLED55C1\n"
                                      "samsung\t192.168.1.10\tSamsung Q80\t\n"));

    // With nothing found, the output stays empty: there is no heading and no message. The stream
    // writes into the same string, so the earlier lines must be cleared first.
    discovery.devices.clear();
    text.clear();
    spawn(runDiscover(discovery, out, status));
    out.flush();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(text.isEmpty());
}
