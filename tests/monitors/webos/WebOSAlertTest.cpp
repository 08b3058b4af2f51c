/*
 * Checks how WebOSClient writes picture settings through alerts, how it presses buttons over the
 * pointer socket, and the AsyncGate that lets one waiter through at a time. A setting asks for an
 * alert, closes it by the returned id and keeps the next setting waiting for 120 ms. If the alert
 * request times out, the client sends ENTER over the pointer socket, pauses and tries once more.
 * Time is virtual: a test waits until the fake monitor has seen a message and only then advances
 * the clock by the exact delay.
 */
#include "WebOSTestSupport.h"

#include <QJsonArray>

using namespace kov;
using namespace kov::test;

namespace {

const QString kCreate = QStringLiteral("system.notifications/createAlert");
const QString kClose = QStringLiteral("system.notifications/closeAlert");
const QString kPointer = QStringLiteral("com.webos.service.networkinput/getPointerInputSocket");

// The first n alert requests go unanswered; later ones are answered as usual.
void silenceFirstAlerts(FakeWebOSTv& tv, int n)
{
    // The counter is shared because the handler lives on in the fake after this function has
    // returned. With n = 1 the first request gets silence and the second is answered with alert-2.
    auto count = std::make_shared<int>(0);
    tv.on(kCreate, [count, n](const QJsonObject&) {
        if (++*count <= n)
            return FakeWebOSTv::Reply::silence();
        return FakeWebOSTv::Reply::ok({{"returnValue", true}, {"alertId", QStringLiteral("alert-%1").arg(*count)}});
    });
}

} // namespace

TEST(AsyncGate, PassesTheGateInArrivalOrder)
{
    AsyncGate gate;
    QStringList order;
    auto a = start(gate.wait());
    // A free gate lets the first caller through without suspending, and the gate then counts as
    // busy until signal() is called.
    EXPECT_TRUE(a->done);
    EXPECT_TRUE(gate.busy());
    auto b = start(gate.wait());
    auto c = start(gate.wait());
    EXPECT_FALSE(b->done || c->done);
    EXPECT_EQ(gate.waiting(), 2);
    // One signal passes the gate straight to the longest waiter, so it stays busy in between and a
    // newcomer cannot slip in.
    gate.signal();
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(c->done);
    EXPECT_TRUE(gate.busy());
    gate.signal();
    EXPECT_TRUE(c->done);
    EXPECT_TRUE(gate.busy());
    gate.signal();
    EXPECT_FALSE(gate.busy());
    gate.signal(); // a free gate stays free
    EXPECT_FALSE(gate.busy());
}

TEST(WebOSAlerts, PictureSettingGoesThroughAnAlertThatIsClosedAtOnce)
{
    WebOSRig rig;
    rig.pair();
    auto p = start(rig.client->setPicture("backlight", 42));
    ASSERT_TRUE(finish(p));
    ASSERT_TRUE(p->succeeded()) << p->description().toStdString();
    // The same call is expected in the button, in onclose and in onfail, so each of these ways for
    // the alert to end leads to the same setting.
    const QJsonObject call{{"category", "picture"}, {"settings", QJsonObject{{"backlight", 42}}}};
    const QString target = "luna://com.webos.settingsservice/setSystemSettings";
    const QJsonObject alert = rig.tv.requests(kCreate).at(0).value("payload").toObject();
    EXPECT_EQ(alert.value("message").toString(), " ");
    EXPECT_EQ(alert.value("buttons").toArray(),
              QJsonArray({QJsonObject{{"label", ""}, {"onClick", target}, {"params", call}}}));
    EXPECT_EQ(alert.value("onclose").toObject(), (QJsonObject{{"uri", target}, {"params", call}}));
    EXPECT_EQ(alert.value("onfail").toObject(), (QJsonObject{{"uri", target}, {"params", call}}));
    ASSERT_EQ(rig.tv.requests(kClose).size(), 1);
    EXPECT_EQ(rig.tv.requests(kClose).at(0).value("payload").toObject(), QJsonObject({{"alertId", "alert-1"}}));
    // The pointer socket belongs to the retry and is not opened when the alert succeeds.
    EXPECT_EQ(rig.tv.pointerConnections, 0);
}

TEST(WebOSAlerts, TwoCallsAreSerialisedWithAPauseBetween)
{
    WebOSRig rig;
    rig.pair();
    auto first = start(rig.client->setPicture("backlight", 10));
    auto second = start(rig.client->setPicture("contrast", 20));
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(first->succeeded());
    // Gives a message already on its way time to arrive, so that the unchanged count really means
    // nothing was sent.
    rig.roundTrip();
    EXPECT_EQ(rig.tv.requests(kCreate).size(), 1);
    // The pause is 120 ms: after 119 the second alert must still be held back, and one more
    // releases it.
    rig.clock.advance(119);
    rig.roundTrip();
    EXPECT_EQ(rig.tv.requests(kCreate).size(), 1);
    EXPECT_FALSE(second->done);
    rig.clock.advance(1);
    ASSERT_TRUE(finish(second));
    EXPECT_TRUE(second->succeeded());
    ASSERT_EQ(rig.tv.requests(kCreate).size(), 2);
    // Each alert was closed before the next one was shown.
    QStringList uris;
    // Keeps the part after the last slash, so system.notifications/createAlert becomes
    // createAlert; the filter below then drops the messages that are not about alerts.
    for (const QJsonObject& m : rig.tv.messages())
        uris << m.value("uri").toString().section('/', -1);
    EXPECT_EQ(uris.filter(QRegularExpression("Alert$")),
              QStringList({"createAlert", "closeAlert", "createAlert", "closeAlert"}));
}

TEST(WebOSAlerts, TimedOutAlertPressesEnterOnceThenTriesOnceMore)
{
    WebOSRig rig;
    rig.pair();
    silenceFirstAlerts(rig.tv, 1);
    auto p = start(rig.client->setPicture("backlight", 70));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kCreate).size() == 1; }));
    // The first alert request was left unanswered, so this sets off the recovery with the key
    // press.
    rig.clock.advance(WebOSClient::alertTimeoutMs);

    ASSERT_TRUE(waitUntil([&] { return rig.tv.pointerFrames().size() == 1; }));
    EXPECT_EQ(rig.tv.pointerFrames().at(0), QString("type:button\nname:ENTER\n\n"));
    EXPECT_EQ(rig.tv.requests(kPointer).size(), 1);
    // The socket stays open for 150 ms after the key press before the client closes it; 1001 is
    // the WebSocket code for going away.
    rig.clock.advance(150);
    ASSERT_TRUE(waitUntil([&] { return rig.tv.pointerCloseCodes.size() == 1; }));
    EXPECT_EQ(rig.tv.pointerCloseCodes.at(0), 1001);

    // A second pause of 500 ms follows the closing, and only at its end is the alert asked for
    // again.
    rig.clock.advance(499);
    rig.roundTrip();
    EXPECT_EQ(rig.tv.requests(kCreate).size(), 1);
    rig.clock.advance(1);
    ASSERT_TRUE(finish(p));
    EXPECT_TRUE(p->succeeded()) << p->description().toStdString();
    EXPECT_EQ(rig.tv.requests(kCreate).size(), 2);
    EXPECT_EQ(rig.tv.pointerFrames().size(), 1);
    EXPECT_EQ(rig.tv.pointerConnections, 1);
}

TEST(WebOSAlerts, SecondTimeOutFailsAndStillFreesTheGate)
{
    WebOSRig rig;
    rig.pair();
    // Both attempts of the first setting stay unanswered; the third request, which belongs to the
    // queued setting, is answered.
    silenceFirstAlerts(rig.tv, 2);
    auto p = start(rig.client->setPicture("backlight", 70));
    auto next = start(rig.client->setPicture("contrast", 5));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kCreate).size() == 1; }));
    rig.clock.advance(WebOSClient::alertTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return rig.tv.pointerFrames().size() == 1; }));
    // The wait before the socket closes and the pause before the retry follow each other, 650 ms
    // in all.
    rig.clock.advance(150 + 500);
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kCreate).size() == 2; }));
    rig.clock.advance(WebOSClient::alertTimeoutMs);
    // Checked without waiting, because the time-out must end the call while the clock is being
    // advanced.
    ASSERT_TRUE(p->done);
    EXPECT_EQ(p->webosError(), WebOSError::Kind::Timeout);
    EXPECT_EQ(rig.tv.pointerFrames().size(), 1); // no third attempt, no second key press

    // The pause between alerts applies after a failure as well.
    rig.clock.advance(120);
    ASSERT_TRUE(finish(next));
    EXPECT_TRUE(next->succeeded()) << next->description().toStdString();
    ASSERT_EQ(rig.tv.requests(kCreate).size(), 3);
    // The third alert must carry the contrast setting, which shows that the queued call got its
    // turn and the failed one was not repeated.
    const QJsonObject onclose = rig.tv.requests(kCreate).at(2).value("payload").toObject().value("onclose").toObject();
    EXPECT_EQ(onclose.value("params").toObject().value("settings").toObject(), QJsonObject({{"contrast", 5}}));
}

TEST(WebOSAlerts, OutcomesWithoutRetry)
{
    struct Case {
        const char* name;
        FakeWebOSTv::Reply reply;
        std::optional<WebOSError::Kind> error;
        int closes;
    };
    // None of these is a time-out, so none may lead to a key press or a second attempt. A reply
    // without an alertId counts as success with nothing to close, while returnValue false is a
    // server error even though the request itself was answered.
    const Case cases[] = {
        {"noAlertIdNothingToClose", FakeWebOSTv::Reply::ok({{"returnValue", true}}), std::nullopt, 0},
        {"refused", FakeWebOSTv::Reply::failure("500 Application error"), WebOSError::Kind::Server, 0},
        {"returnValueFalse", FakeWebOSTv::Reply::ok({{"returnValue", false}, {"errorText", "no"}}),
         WebOSError::Kind::Server, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WebOSRig rig;
        rig.pair();
        rig.tv.on(kCreate, [reply = k.reply](const QJsonObject&) { return reply; });
        auto p = start(rig.client->setPicture("backlight", 1));
        ASSERT_TRUE(finish(p));
        EXPECT_EQ(p->webosError(), k.error);
        EXPECT_EQ(rig.tv.requests(kClose).size(), k.closes);
        EXPECT_EQ(rig.tv.requests(kPointer).size(), 0);
        // The gate is released either way.
        rig.clock.advance(120);
        // The handler still gives the same reply, so only the finishing matters here: with the
        // gate still held, this call would wait for ever.
        auto again = start(rig.client->setPicture("backlight", 2));
        ASSERT_TRUE(finish(again));
    }
}

TEST(WebOSAlerts, MissingPointerSocketIsIgnoredByTheRetry)
{
    WebOSRig rig;
    rig.pair();
    // An answer without a socket path, so there is no address to connect to.
    rig.tv.on(kPointer, [](const QJsonObject&) { return FakeWebOSTv::Reply::ok({{"returnValue", true}}); });
    auto b = start(rig.client->sendButton("ENTER"));
    ASSERT_TRUE(finish(b));
    // Called directly, the missing socket is an error for the caller; in the retry below the same
    // failure is swallowed.
    EXPECT_EQ(b->webosError(), WebOSError::Kind::NotConnected);

    silenceFirstAlerts(rig.tv, 1);
    auto p = start(rig.client->setPicture("backlight", 9));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kCreate).size() == 1; }));
    rig.clock.advance(WebOSClient::alertTimeoutMs);
    // The first of the two requests came from sendButton above, the second from the retry.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests(kPointer).size() == 2; }));
    rig.roundTrip();
    // Without a socket there is no 150 ms wait before closing, so the pause of 500 ms is all that
    // is left.
    rig.clock.advance(500);
    ASSERT_TRUE(finish(p));
    EXPECT_TRUE(p->succeeded()) << p->description().toStdString();
    EXPECT_EQ(rig.tv.pointerConnections, 0);
}

TEST(WebOSAlerts, PointerSocketMustPresentThePairedCertificate)
{
    // The pointer socket is served by a second fake with another certificate on the same host.
    WebOSRig rig;
    rig.pair();
    FakeWebOSTv other;
    ASSERT_TRUE(other.listen());
    // The address names the host the client is already connected to, so it is the certificate that
    // has to make the connection fail.
    rig.tv.socketPath = QStringLiteral("wss://127.0.0.1:%1/resources/x/netinput.pointer.sock").arg(other.port());
    auto b = start(rig.client->sendButton("ENTER"));
    ASSERT_TRUE(finish(b));
    EXPECT_TRUE(b->connectionError()) << b->description().toStdString();
    EXPECT_TRUE(other.pointerFrames().isEmpty());
    // After the mismatch no credential is left stored for the monitor.
    EXPECT_FALSE(rig.stored());
}

TEST(WebOSAlerts, ButtonNamesCannotAddLinesToTheFrame)
{
    WebOSRig rig;
    rig.pair();
    // A frame is made of lines and ends with an empty one, so the first name would add a second
    // name line to it. An empty name and a carriage return are turned down as well.
    for (const char* name : {"ENTER\nname:HOME", "", "UP\r"}) {
        auto b = start(rig.client->sendButton(QString::fromUtf8(name)));
        ASSERT_TRUE(finish(b));
        EXPECT_EQ(b->webosError(), WebOSError::Kind::Server) << name;
    }
    EXPECT_EQ(rig.tv.requests(kPointer).size(), 0); // nothing was even asked of the monitor
    EXPECT_TRUE(rig.tv.pointerFrames().isEmpty());
}

TEST(WebOSAlerts, ToastSendsItsMessage)
{
    WebOSRig rig;
    // Sent from a fresh rig without calling pair() first, and expected to succeed all the same.
    auto t = start(rig.client->toast("Hello from Kovantri"));
    ASSERT_TRUE(finish(t));
    ASSERT_TRUE(t->succeeded());
    EXPECT_EQ(rig.tv.requests("system.notifications/createToast").at(0).value("payload").toObject(),
              QJsonObject({{"message", "Hello from Kovantri"}}));
}

// A monitor stored by its name answers with its address: the pointer socket is opened on
// the address the client's connection reached, still only as wss and without user info.
TEST(WebOSAlerts, PointerSocketOfAMonitorStoredByName)
{
    WebOSRig rig;
    // Replaced before pairing, so that the pairing is made under the name and not under the
    // address.
    rig.client = rig.makeClient(QStringLiteral("localhost"));
    rig.pair();
    // The monitor's answer names the pointer socket by its address, 127.0.0.1.
    auto b = start(rig.client->sendButton("ENTER"));
    // Also ends when the call finishes early, so a refused socket shows up at once in the check
    // below, where value(0) is then empty.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.pointerFrames().size() == 1 || b->done; }));
    EXPECT_EQ(rig.tv.pointerFrames().value(0), "type:button\nname:ENTER\n\n");
    rig.clock.advance(150);
    ASSERT_TRUE(finish(b));
    EXPECT_TRUE(b->succeeded()) << b->description().toStdString();

    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"wss://127.0.0.1:3001/resources/abc/netinput.pointer.sock", true}, // the connected address
        {"wss://localhost/x", true},                                       // the host as typed
        {"wss://LOCALHOST./x", true},
        {"wss://127.0.0.2/x", false},
        {"wss://[::1]/x", false},
        {"ws://127.0.0.1/x", false},
        {"wss://user@127.0.0.1/x", false},
        {"https://127.0.0.1/x", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(rig.client->acceptsSocketPath(QUrl(k.url, QUrl::StrictMode)), k.accepted) << k.url;
}
