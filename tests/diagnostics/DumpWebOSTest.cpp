// The webOS options of the command line against the fake LG monitor, in process.
#include "app/diagnostics/DumpCommand.h"
#include "monitors/webos/WebOSTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// Setting a value is seen by the fake as a createAlert request, so tests count these to learn
// whether a write was sent.
const QString kCreate = QStringLiteral("system.notifications/createAlert");
const QString kGet = QStringLiteral("settings/getSystemSettings");

// A fake monitor, a client for it, and what the command printed.
struct CommandRig : WebOSRig {
    // Must stay declared before out, which is built with a pointer to it and is destroyed first.
    QString printed;
    QTextStream out{&printed};

    // Runs one command to its end; the status it exits with.
    template <typename Command>
    int run(Command command, const QStringList& operands)
    {
        auto r = start(command(*client, operands, out));
        EXPECT_TRUE(finish(r));
        out.flush();
        // A command that did not finish yields -1, which differs from both exit codes the tests
        // expect, 0 and 1.
        return r->value.value_or(-1);
    }
};

QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

} // namespace

// One operand as typed and the number that must reach the monitor for it; PrintTo makes a failing
// case show its name.
struct SetCase {
    const char* name;
    const char* value;
    qint64 sent;
    friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class DumpWebOSSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(DumpWebOSSet, SendsTheParsedValueAndPrintsOk)
{
    CommandRig rig;
    EXPECT_EQ(rig.run(DumpCommand::webosSet, {"backlight", GetParam().value}), 0);
    EXPECT_EQ(rig.printed, "ok\n");
    ASSERT_EQ(rig.tv.requests(kCreate).size(), 1);
    // The setting is not in the alert's own fields but in the params of its onclose action, so the
    // check digs down to there.
    const QJsonObject call = rig.tv.requests(kCreate).at(0).value("payload").toObject().value("onclose").toObject();
    EXPECT_EQ(call.value("params").toObject(),
              (QJsonObject{{"category", "picture"}, {"settings", QJsonObject{{"backlight", GetParam().sent}}}}));
}

// A sign is accepted, and text that is no number is sent as 0 with exit status 0. The last case is
// one above the largest qint64, 9223372036854775807, and also becomes 0 instead of being capped at
// that limit.
INSTANTIATE_TEST_SUITE_P(Cases, DumpWebOSSet,
                         ::testing::Values(SetCase{"plus", "+5", 5}, SetCase{"minus", "-3", -3},
                                           SetCase{"empty", "", 0}, SetCase{"nonNumeric", "abc", 0},
                                           SetCase{"twoToThe63", "9223372036854775808", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DumpWebOS, ButtonGoesThroughThePointerSocket)
{
    CommandRig rig;
    auto r = start(DumpCommand::webosButton(*rig.client, {"ENTER"}, rig.out));
    // The clock may move only once the frame has arrived, since the wait after the press is what
    // the 150 ms must cover.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.pointerFrames().size() == 1; }));
    EXPECT_EQ(rig.tv.pointerFrames().at(0), "type:button\nname:ENTER\n\n");
    rig.clock.advance(150); // the pointer socket stays open a moment after the press
    ASSERT_TRUE(finish(r));
    EXPECT_EQ(r->value, 0);
    rig.out.flush();
    EXPECT_EQ(rig.printed, "ok\n");
}

TEST(DumpWebOS, RawSendsAnObjectPayloadOnlyAndPrintsTheReplySorted)
{
    // A second operand counts only if it parses to a JSON object. Broken JSON and an array do not
    // stop the command: the request goes out without a payload and still exits with 0.
    const struct {
        QStringList operands;
        std::optional<QJsonObject> payload;
    } cases[] = {
        {{"audio/getVolume"}, std::nullopt},
        {{"audio/getVolume", R"({"b": 1, "a": "x"})"}, json(R"({"a":"x","b":1})")},
        {{"audio/getVolume", "not json"}, std::nullopt},
        {{"audio/getVolume", "[1, 2]"}, std::nullopt},
    };
    for (const auto& c : cases) {
        CommandRig rig;
        rig.tv.volume = 7;
        EXPECT_EQ(rig.run(DumpCommand::webosRaw, c.operands), 0);
        // Keys are in alphabetical order at both levels, so muteStatus stands before volume
        // whatever order the monitor used.
        EXPECT_EQ(rig.printed, "{\"returnValue\":true,\"volumeStatus\":{\"muteStatus\":false,\"volume\":7}}\n");
        ASSERT_EQ(rig.tv.requests("audio/getVolume").size(), 1);
        const QJsonObject sent = rig.tv.requests("audio/getVolume").at(0);
        EXPECT_EQ(sent.contains("payload"), c.payload.has_value()) << c.operands.join(' ').toStdString();
        if (c.payload) {
            EXPECT_EQ(sent.value("payload").toObject(), *c.payload);
        }
    }
}

TEST(DumpWebOS, GetSendsCategoryKeysAndDimension)
{
    // The first operand is the category, and further ones become keys in the order given. One such
    // as dim:hdmi1:sdr is taken out of the keys and split into input and dynamicRange, with
    // _3dStatus added as 2d.
    const struct {
        QStringList operands;
        QJsonObject payload;
    } cases[] = {
        {{"picture"}, json(R"({"category":"picture"})")},
        {{"picture", "backlight", "contrast", "dim:hdmi1:sdr"},
         json(R"({"category":"picture","keys":["backlight","contrast"],
                  "dimension":{"input":"hdmi1","dynamicRange":"sdr","_3dStatus":"2d"}})")},
    };
    for (const auto& c : cases) {
        CommandRig rig;
        EXPECT_EQ(rig.run(DumpCommand::webosGet, c.operands), 0);
        EXPECT_TRUE(rig.printed.startsWith("{\"returnValue\":true,\"settings\":{")) << rig.printed.toStdString();
        ASSERT_EQ(rig.tv.requests(kGet).size(), 1);
        EXPECT_EQ(rig.tv.requests(kGet).at(0).value("payload").toObject(), c.payload);
    }
}

TEST(DumpWebOS, FailuresPrintTheErrorLineAndExitOne)
{
    {
        // Half a dimension: reported before anything is sent.
        CommandRig rig;
        // The operand has an input but no range after it. Zero connections proves that the
        // operands are checked before the client connects.
        EXPECT_EQ(rig.run(DumpCommand::webosGet, {"picture", "backlight", "dim:hdmi1"}), 1);
        EXPECT_EQ(rig.printed, "hiba: badDimension(\"dim:hdmi1\"): expected dim:<input>:<range>\n");
        EXPECT_EQ(rig.tv.connections, 0);
    }
    {
        CommandRig rig;
        rig.tv.on("audio/getVolume",
                  [](const QJsonObject&) { return FakeWebOSTv::Reply::failure("401 insufficient \"permissions\""); });
        EXPECT_EQ(rig.run(DumpCommand::webosRaw, {"audio/getVolume"}), 1);
        // Quotes inside the server's message are printed with a backslash, so the quoted text
        // stays unambiguous.
        EXPECT_EQ(rig.printed, "hiba: server(\"401 insufficient \\\"permissions\\\"\")\n");
    }
    {
        CommandRig rig;
        rig.tv.pairing = FakeWebOSTv::Pairing::Decline;
        EXPECT_EQ(rig.run(DumpCommand::webosSet, {"backlight", "5"}), 1);
        EXPECT_TRUE(rig.printed.startsWith("hiba: ")) << rig.printed.toStdString();
        // Declined pairing must end the command before the write, so no alert request may have
        // reached the monitor.
        EXPECT_EQ(rig.tv.requests(kCreate).size(), 0);
    }
    {
        // A request the monitor never answers: the 10 s time-out, in virtual time.
        CommandRig rig;
        rig.tv.on(kGet, [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
        auto r = start(DumpCommand::webosGet(*rig.client, {"picture"}, rig.out));
        // Waiting for the request to arrive first ensures that the time advanced below counts
        // against its time-out.
        ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kGet).size() == 1; }));
        // 9999 ms must leave the command waiting and one more must end it, which pins the limit at
        // exactly 10000 ms.
        rig.clock.advance(9999);
        rig.roundTrip();
        EXPECT_FALSE(r->done);
        rig.clock.advance(1);
        ASSERT_TRUE(finish(r));
        EXPECT_EQ(r->value, 1);
        rig.out.flush();
        EXPECT_EQ(rig.printed, "hiba: timeout\n");
    }
}
