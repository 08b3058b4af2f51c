/*
 * Checks the volume side of SamsungClient: the bytes it sends, how it reads a reply, which error
 * each transport failure becomes, and that actions queue up. Apart from the parser test, which
 * calls parseCurrentVolume directly, the tests run client tasks over HTTP on the loopback address,
 * mostly against the fake screen of a SamsungRig. They then compare the task's outcome with what
 * the fake recorded. Time-outs run on the rig's virtual clock, so a test first waits until the
 * request has arrived and then advances the clock.
 */
#include "SamsungTestSupport.h"

#include <QTcpServer>

#include <functional>
#include <limits>

using namespace kov;
using namespace kov::test;

namespace {

// The pieces are joined without any separator, so the expected body is a single line, and the
// blank at the end of the first piece is the one between two attributes. The comparison is exact,
// so whitespace counts.
const QByteArray kGetVolume =
    R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
    R"(<u:GetVolume xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1">)"
    R"(<InstanceID>0</InstanceID><Channel>Master</Channel></u:GetVolume></s:Body></s:Envelope>)";

// Expects the number as it goes over the wire, already clamped: a call with 150 is compared with
// setVolumeBody(100).
QByteArray setVolumeBody(int value)
{
    return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                      R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
                      R"(<u:SetVolume xmlns:u="urn:schemas-upnp-org:service:RenderingControl:1">)"
                      R"(<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>)")
        + QByteArray::number(value) + "</DesiredVolume></u:SetVolume></s:Body></s:Envelope>";
}

} // namespace

TEST(SamsungSoap, RequestsByteForByte)
{
    struct Case {
        const char* name;
        // The wrappers bring tasks with different result types to one type. They capture nothing,
        // so the coroutines do not depend on the lambda objects staying alive.
        std::function<QCoro::Task<>(SamsungClient&)> call;
        QByteArray action;
        QByteArray body;
    };
    const Case cases[] = {
        {"getVolume", [](SamsungClient& c) -> QCoro::Task<> { co_await c.volume(); }, "GetVolume", kGetVolume},
        {"setVolume", [](SamsungClient& c) -> QCoro::Task<> { co_await c.setVolume(37); }, "SetVolume", setVolumeBody(37)},
        {"setAbove", [](SamsungClient& c) -> QCoro::Task<> { co_await c.setVolume(150); }, "SetVolume", setVolumeBody(100)},
        {"setBelow", [](SamsungClient& c) -> QCoro::Task<> { co_await c.setVolume(-3); }, "SetVolume", setVolumeBody(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new rig for each case, so that the request count below covers this call alone.
        SamsungRig rig;
        auto r = rig.run(k.call(*rig.client));
        ASSERT_TRUE(r->succeeded()) << r->description().toStdString();
        ASSERT_EQ(rig.tv.httpRequests.size(), 1);
        const FakeSamsungTv::HttpRequest& q = rig.tv.httpRequests.first();
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.target, "/upnp/control/RenderingControl1");
        EXPECT_EQ(q.header("Content-Type"), R"(text/xml; charset="utf-8")");
        // The quotes are part of the header's value, with the service type and the action joined
        // by a hash sign.
        EXPECT_EQ(q.header("SOAPACTION"), R"("urn:schemas-upnp-org:service:RenderingControl:1#)" + k.action + '"');
        EXPECT_EQ(q.header("Host"), "127.0.0.1:" + QByteArray::number(rig.tv.controlPort()));
        EXPECT_EQ(q.body, k.body);
        // Nothing of the remote-control side is touched: no pairing for the volume.
        EXPECT_EQ(rig.tv.connections, 0);
    }
    // The rig replaces ports and path with those of the fake, so the defaults need a check of
    // their own.
    EXPECT_EQ(SamsungClient::Endpoints{}.renderingPath, "/upnp/control/RenderingControl1");
    EXPECT_EQ(SamsungClient::Endpoints{}.renderingPort, 9197);
    EXPECT_EQ(SamsungClient::Endpoints{}.remotePort, 8002);
}

TEST(SamsungSoap, CurrentVolumeExtraction)
{
    struct Case {
        const char* name;
        QString reply;
        std::optional<qint64> expected;
    };
    // The number is taken between the first opening and the first closing tag, with case respected
    // and a sign allowed but no blanks. A closing tag ahead of the opening one spoils the reply
    // even if a good pair follows. Reading does not clamp: 150 stays 150, while setVolume(150)
    // sends 100. The last two cases are the limit of qint64: 9223372036854775807 is kept and one
    // more gives no value.
    const Case cases[] = {
        {"value", "<r><CurrentVolume>17</CurrentVolume></r>", 17},
        {"inEnvelope", QString::fromUtf8(FakeSamsungTv::envelope("<u:GetVolumeResponse><CurrentVolume>17</CurrentVolume></u:GetVolumeResponse>")), 17},
        {"zero", "<CurrentVolume>0</CurrentVolume>", 0},
        {"aboveRangeKept", "<CurrentVolume>150</CurrentVolume>", 150},
        {"plusSign", "<CurrentVolume>+5</CurrentVolume>", 5},
        {"minusSign", "<CurrentVolume>-3</CurrentVolume>", -3},
        {"firstElementWins", "<CurrentVolume>4</CurrentVolume><CurrentVolume>9</CurrentVolume>", 4},
        {"missing", "<html>500 Internal Server Error</html>", std::nullopt},
        {"noClosingTag", "<CurrentVolume>17", std::nullopt},
        {"noOpeningTag", "17</CurrentVolume>", std::nullopt},
        {"empty", "<CurrentVolume></CurrentVolume>", std::nullopt},
        {"reversed", "</CurrentVolume>17<CurrentVolume>", std::nullopt},
        {"closingTagEarlierThanOpening", "</CurrentVolume><CurrentVolume>17</CurrentVolume>", std::nullopt},
        {"caseDiffers", "<currentvolume>17</currentvolume>", std::nullopt},
        {"spaces", "<CurrentVolume> 17 </CurrentVolume>", std::nullopt},
        {"fraction", "<CurrentVolume>17.5</CurrentVolume>", std::nullopt},
        {"signOnly", "<CurrentVolume>-</CurrentVolume>", std::nullopt},
        {"arabicIndicDigits", QString::fromUtf8("<CurrentVolume>\u0661\u0667</CurrentVolume>"), std::nullopt},
        {"overflow", "<CurrentVolume>9223372036854775808</CurrentVolume>", std::nullopt},
        {"largest", "<CurrentVolume>9223372036854775807</CurrentVolume>", std::numeric_limits<qint64>::max()},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SamsungClient::parseCurrentVolume(k.reply), k.expected) << k.name;
}

TEST(SamsungSoap, ReplyIsTheBodyWhateverTheStatus)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<qint64> expected;
    };
    // An HTTP error status does not fail the call: a 500 reply that holds a volume yields 9, and a
    // 404 page yields success without a value. Bytes that are not valid UTF-8 around the element
    // do not stop it from being found.
    const Case cases[] = {
        {"ok", 200, FakeSamsungTv::envelope("<CurrentVolume>17</CurrentVolume>"), 17},
        {"serverErrorWithValue", 500, "<CurrentVolume>9</CurrentVolume>", 9},
        {"errorPage", 404, "<html>Not Found</html>", std::nullopt},
        {"invalidUtf8", 200, "\xff\xfe<CurrentVolume>21</CurrentVolume>\xc3", 21},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        rig.tv.customStatus = k.status;
        rig.tv.customReply = k.body;
        auto v = rig.run(rig.client->volume());
        ASSERT_TRUE(v->succeeded()) << v->description().toStdString();
        EXPECT_EQ(*v->value, k.expected);
    }
}

TEST(SamsungSoap, FailuresOfTheTransport)
{
    // Nobody listening on the control port.
    {
        SamsungRig rig;
        SamsungClient::Endpoints endpoints;
        // The probe gets a free port from the system and closes it again when the lambda returns,
        // which leaves a port number with no listener.
        endpoints.renderingPort = [] {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            return probe.serverPort();
        }();
        // Built by hand because the rig's makeClient would fill in the port of the fake, which
        // does listen.
        SamsungClient client(SamsungRig::host, {&rig.clock, &rig.defaults, &rig.credentials}, endpoints);
        auto v = rig.run(client.volume());
        EXPECT_TRUE(v->connectionError()) << v->description().toStdString();
    }
    // An answer larger than any RenderingControl reply is not read to its end.
    {
        SamsungRig rig;
        // A valid element follows the oversized filler, so a client that read on to the end would
        // report 3 instead of BadResponse.
        rig.tv.customReply = QByteArray(SamsungClient::maxSoapReplyBytes + 1, 'x') + "<CurrentVolume>3</CurrentVolume>";
        auto v = rig.run(rig.client->volume());
        EXPECT_EQ(v->webosError(), WebOSError::Kind::BadResponse) << v->description().toStdString();
    }
    // A screen that takes the request and never answers.
    {
        SamsungRig rig;
        rig.tv.unanswered = 1;
        auto v = start(rig.client->setVolume(30));
        // The request has to be under way before the clock moves, so that the time-out is measured
        // on a screen that stays silent.
        ASSERT_TRUE(waitUntil([&] { return rig.tv.httpRequests.size() == 1; }));
        // One millisecond short of the limit the call must still be pending; the next one ends it.
        rig.clock.advance(SamsungClient::soapTimeoutMs - 1);
        EXPECT_FALSE(v->done);
        rig.clock.advance(1);
        ASSERT_TRUE(finish(v));
        EXPECT_EQ(v->webosError(), WebOSError::Kind::Timeout);
    }
}

TEST(SamsungSoap, ActionsOfOneClientGoOneAtATime)
{
    SamsungRig rig;
    rig.tv.unanswered = 1; // the first request hangs until its time-out
    // Both actions are started before either can finish, so the write has to wait for the read.
    auto read = start(rig.client->volume());
    auto write = start(rig.client->setVolume(44));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.httpRequests.size() == 1; }));
    // The whole time-out passes while the write is still queued, yet the write succeeds: waiting
    // in line does not use up its own time, and the failure of the read does not spread to it.
    rig.clock.advance(SamsungClient::soapTimeoutMs);
    ASSERT_TRUE(finish(read) && finish(write));
    EXPECT_EQ(read->webosError(), WebOSError::Kind::Timeout);
    EXPECT_TRUE(write->succeeded()) << write->description().toStdString();
    ASSERT_EQ(rig.tv.httpRequests.size(), 2);
    EXPECT_EQ(rig.tv.httpRequests.at(0).action(), "GetVolume");
    EXPECT_EQ(rig.tv.httpRequests.at(1).action(), "SetVolume");
    // The count of requests alone could not show an overlap; this is the highest number open at
    // once.
    EXPECT_EQ(rig.tv.maxOpenRequests, 1);
    EXPECT_EQ(rig.tv.volume, 44);
}
