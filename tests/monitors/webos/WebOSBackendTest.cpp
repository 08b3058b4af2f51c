/*
 * Checks the webOS payload parsers on hand-made JSON and the backend against a scripted fake
 * television. The backend connects and registers by itself on its first call, so the tests only
 * set the fake's state or handlers between calls and then read back the messages it recorded.
 * Reads that fail are expected to give empty results and writes that fail to give errors, which
 * decides how a test waits for its task.
 */
#include "WebOSTestSupport.h"

#include "app/monitors/webos/WebOSBackend.h"

#include <QJsonArray>
#include <QTcpServer>

using namespace kov;
using namespace kov::test;

namespace {

// The base holds the fake television and the clock, so it is complete before makeClient() runs in
// the initializer. The destructor disconnects first, while both still exist, because the backend
// and the base are torn down after its body.
struct BackendRig : WebOSRig {
    WebOSBackend backend;
    BackendRig() : backend(makeClient()) {}
    ~BackendRig() { backend.client().disconnect(); }
};

// Waits for a task that must not fail and unwraps its value. Problems are recorded without
// stopping the test, so the caller goes on with a default value. Calls that should fail use
// start() and finish() directly, since an error here counts as a test failure.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    auto out = start(std::move(task));
    EXPECT_TRUE(finish(out));
    EXPECT_FALSE(out->error) << out->description().toStdString();
    if constexpr (!std::is_void_v<T>)
        return out->value ? *out->value : T{};
}

} // namespace

TEST(WebOSParsing, PictureSettingValues)
{
    struct Case {
        const char* name;
        QJsonValue value;
        std::optional<qint64> expected;
    };
    // Whole numbers count whether they arrive as JSON numbers or as text with an optional sign,
    // and nothing is rounded or trimmed: 50.0 gives 50, but 50.5, "5.0" and " 5" are left out. The
    // text limits are those of qint64, so one above the maximum is dropped instead of wrapping, as
    // is 1e19.
    const Case cases[] = {
        {"decimalText", "50", 50},
        {"number", 50, 50},
        {"wholeDouble", 50.0, 50},
        {"fraction", 50.5, std::nullopt},
        {"emptyText", "", std::nullopt},
        {"textWithLetters", "5a", std::nullopt},
        {"textWithSpace", " 5", std::nullopt},
        {"plusSign", "+7", 7},
        {"minusSign", "-3", -3},
        {"signOnly", "+", std::nullopt},
        {"decimalPointText", "5.0", std::nullopt},
        {"largestText", "9223372036854775807", std::numeric_limits<qint64>::max()},
        {"smallestText", "-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"overflowText", "9223372036854775808", std::nullopt},
        {"hugeNumber", 1e19, std::nullopt},
        {"boolean", true, std::nullopt},
        {"null", QJsonValue(QJsonValue::Null), std::nullopt},
        {"object", QJsonObject{{"v", 1}}, std::nullopt},
    };
    for (const Case& k : cases) {
        const auto parsed = WebOSClient::parsePictureSettings({{"settings", QJsonObject{{"backlight", k.value}}}});
        // The fallback -12345 is none of the expected values, so a setting that was dropped cannot
        // pass as a match.
        if (k.expected)
            EXPECT_EQ(parsed.value("backlight", -12345), *k.expected) << k.name;
        else
            EXPECT_FALSE(parsed.contains("backlight")) << k.name;
    }
    EXPECT_TRUE(WebOSClient::parsePictureSettings({{"settings", "x"}}).isEmpty());
}

TEST(WebOSParsing, VolumePrefersTheVolumeStatus)
{
    struct Case {
        const char* name;
        QJsonObject payload;
        std::optional<qint64> expected;
    };
    // Unlike picture settings, a volume given as text is not converted: "30" in the status is
    // skipped and the top-level 12 is used. A fractional 30.5 is not rounded either, and with no
    // top-level value to fall back on the result is empty.
    const Case cases[] = {
        {"statusFirst", {{"volumeStatus", QJsonObject{{"volume", 30}}}, {"volume", 10}}, 30},
        {"topLevelOnly", {{"volume", 10}}, 10},
        {"statusNotANumber", {{"volumeStatus", QJsonObject{{"volume", "30"}}}, {"volume", 12}}, 12},
        {"wholeDouble", {{"volume", 12.0}}, 12},
        {"fraction", {{"volumeStatus", QJsonObject{{"volume", 30.5}}}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(WebOSClient::parseVolume(k.payload), k.expected) << k.name;
}

TEST(WebOSParsing, InputListAndNames)
{
    const QJsonObject payload{
        {"devices", QJsonArray{
                        QJsonObject{{"id", "HDMI_1"}, {"label", "PC"}, {"appId", "com.webos.app.hdmi1"}, {"connected", true}},
                        QJsonObject{{"label", "no id"}},
                        QJsonObject{{"id", 7}},
                        "not an object",
                        QJsonObject{{"id", "HDMI_2"}, {"connected", "yes"}},
                        QJsonObject{{"id", "A_B"}, {"label", "X"}, {"appId", 3}},
                    }}};
    // Three of the six entries survive, in their order. An entry needs a text id, so the one
    // without an id, the one with the number 7 and the plain string are skipped. Other members
    // degrade singly: no label falls back to the id, a numeric appId becomes empty, and "yes" is
    // not true.
    const QList<WebOSInput> inputs = WebOSClient::parseInputs(payload);
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(inputs[0], (WebOSInput{"HDMI_1", "PC", QString("com.webos.app.hdmi1"), true}));
    EXPECT_EQ(inputs[1], (WebOSInput{"HDMI_2", "HDMI_2", std::nullopt, false}));
    EXPECT_EQ(inputs[2], (WebOSInput{"A_B", "X", std::nullopt, false}));
    EXPECT_TRUE(WebOSClient::parseInputs({{"devices", QJsonObject()}}).isEmpty());

    struct Name {
        const char* id;
        const char* label;
        const char* expected;
    };
    // Underscores in the id become spaces, and the label follows in brackets unless it is empty or
    // "PC". The label is not compared with the id, hence "HDMI 2 (HDMI_2)".
    const Name names[] = {
        {"A_B", "PC", "A B"}, {"A_B", "X", "A B (X)"}, {"HDMI_2", "HDMI_2", "HDMI 2 (HDMI_2)"}, {"A_B", "", "A B"},
        {"PC", "PC", "PC"},
    };
    for (const Name& n : names)
        EXPECT_EQ(WebOSBackend::displayName(WebOSInput{n.id, n.label, std::nullopt, false}), n.expected) << n.id;
}

TEST(WebOSBackend, ReadsWhatItCanAndLeavesTheRestOut)
{
    BackendRig rig;
    ControlValues all = run(rig.backend.read());
    EXPECT_EQ(all.value(Control::Brightness), (ControlValue{50, 100}));
    EXPECT_EQ(all.value(Control::Contrast), (ControlValue{80, 100}));
    EXPECT_EQ(all.value(Control::Volume), (ControlValue{20, 100}));
    // Picture first, then volume.
    const QList<QJsonObject> m = rig.tv.messages();
    // Index 0 is the registration that this first read caused.
    EXPECT_EQ(m.at(1).value("uri").toString(), "ssap://settings/getSystemSettings");
    EXPECT_EQ(m.at(1).value("payload").toObject(),
              (QJsonObject{{"category", "picture"}, {"keys", QJsonArray{"backlight", "contrast"}}}));
    EXPECT_EQ(m.at(2).value("uri").toString(), "ssap://audio/getVolume");

    // One unusable value costs only its own control: the text contrast is dropped while brightness
    // from the same answer stays, and the refused volume call does not fail the read.
    rig.tv.contrast = "high";
    rig.tv.on("audio/getVolume", [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("busy"); });
    ControlValues some = run(rig.backend.read());
    EXPECT_EQ(some.keys(), QList<Control>({Control::Brightness}));

    rig.tv.on("settings/getSystemSettings", [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("busy"); });
    EXPECT_TRUE(run(rig.backend.read()).isEmpty());
}

TEST(WebOSBackend, WritesGoToTheirCalls)
{
    BackendRig rig;
    run(rig.backend.set(Control::Brightness, 33));
    EXPECT_EQ(rig.tv.backlight, QJsonValue(33));
    rig.clock.advance(120);
    run(rig.backend.set(Control::Contrast, 44));
    EXPECT_EQ(rig.tv.contrast, QJsonValue(44));
    // Negative volumes are raised to 0, but there is no upper clamp here: 150 goes out as 150.
    for (const auto& [wanted, sent] : {std::pair{-5, 0}, {150, 150}, {12, 12}}) {
        run(rig.backend.set(Control::Volume, wanted));
        const QJsonObject payload = rig.tv.requests("audio/setVolume").last().value("payload").toObject();
        EXPECT_EQ(payload.value("volume").toInteger(), sent) << wanted;
    }

    rig.tv.on("audio/setVolume", [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("denied"); });
    auto failed = start(rig.backend.set(Control::Volume, 1));
    ASSERT_TRUE(finish(failed));
    EXPECT_EQ(failed->webosError(), WebOSError::Kind::Server);

    // The refused switch must leave the connection usable, which the switch to HDMI_2 after it
    // shows.
    auto bad = start(rig.backend.switchInput("HDMI_9"));
    ASSERT_TRUE(finish(bad));
    EXPECT_EQ(bad->webosError(), WebOSError::Kind::Server);
    run(rig.backend.switchInput("HDMI_2"));
    EXPECT_EQ(rig.tv.foregroundAppId, "com.webos.app.hdmi2");
}

TEST(WebOSBackend, InputsKeepTheLastListWhenTheMonitorFails)
{
    BackendRig rig;
    auto broken = [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("busy"); };
    rig.tv.on("tv/getExternalInputList", broken);
    // With no earlier list to fall back on, a refused call gives an empty list and not an error.
    EXPECT_TRUE(run(rig.backend.inputs()).isEmpty());

    rig.tv.on("tv/getExternalInputList", [&](const QJsonObject&) {
        return FakeWebOSTv::Reply::ok({{"devices", rig.tv.devices}});
    });
    const QList<InputOption> expected{{"HDMI_1", "HDMI 1"}, {"HDMI_2", "HDMI 2 (Console)"}};
    EXPECT_EQ(run(rig.backend.inputs()), expected);
    rig.tv.on("tv/getExternalInputList", broken);
    // The handler fails again, so this list can only come from the last successful answer.
    EXPECT_EQ(run(rig.backend.inputs()), expected);
}

TEST(WebOSBackend, CurrentInputMatchesTheForegroundApplication)
{
    BackendRig rig;
    // Empty cache: the input list is asked for after the foreground application.
    EXPECT_EQ(run(rig.backend.currentInput()), std::optional<QString>("HDMI_1"));
    QStringList uris;
    for (const QJsonObject& m : rig.tv.messages())
        uris << m.value("uri").toString();
    EXPECT_EQ(uris.mid(1), (QStringList{"ssap://com.webos.applicationManager/getForegroundAppInfo",
                                        "ssap://tv/getExternalInputList"}));

    // No listed input has this application, so its id is returned in place of an input id.
    rig.tv.foregroundAppId = "com.webos.app.browser";
    EXPECT_EQ(run(rig.backend.currentInput()), std::optional<QString>("com.webos.app.browser"));
    EXPECT_EQ(rig.tv.requests("tv/getExternalInputList").size(), 1); // the cache was used

    rig.tv.on("com.webos.applicationManager/getForegroundAppInfo",
              [](const QJsonObject&) { return FakeWebOSTv::Reply::ok({{"returnValue", true}}); });
    // An answer that succeeds but names no application means no current input, not an error.
    EXPECT_EQ(run(rig.backend.currentInput()), std::nullopt);
}

TEST(WebOSBackend, ReadOnAnUnreachableMonitorIsEmpty)
{
    VirtualClock clock;
    MemoryCredentials credentials;
    // Listening and closing again yields a port number on which nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    WebOSBackend backend(std::make_unique<WebOSClient>("127.0.0.1", WebOSClient::Services{&clock, nullptr, &credentials}, port));
    EXPECT_EQ(backend.kind(), ControlKind::Webos);
    EXPECT_TRUE(run(backend.read()).isEmpty());
    EXPECT_TRUE(run(backend.inputs()).isEmpty());
    EXPECT_EQ(run(backend.currentInput()), std::nullopt);
}
