/*
 * Runs the webOS client against a fake television to fix its protocol behaviour: pairing, binding
 * the stored key to a certificate, matching answers to requests, time limits and cleanup. A test
 * starts a task, waits until the fake has received the frame in question, and only then moves the
 * virtual clock, drops the connection or sends an answer, so that the event hits the intended
 * state. Results are checked on both sides, in the finished task and stored credential and in the
 * frames the fake recorded. Most tests share one rig, whose credentials outlive a single
 * connection.
 */
#include "WebOSTestSupport.h"

#include "app/core/Localization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

using namespace kov;
using namespace kov::test;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

// Searches the raw frame text instead of parsed members, so the key is found wherever in a frame
// it was placed.
bool sentKey(const FakeWebOSTv& tv, const QString& key)
{
    for (const FakeWebOSTv::Frame& f : tv.frames) {
        if (f.text.contains(key))
            return true;
    }
    return false;
}

// Returns the payload of the registration with zero-based index n. The counter moves only on
// register messages, because the type is tested first, so requests in between do not shift the
// index. With too few registrations the result is an empty object, so a check that a member is
// absent also needs proof that the registration took place.
QJsonObject registerPayload(const FakeWebOSTv& tv, int n = 0)
{
    int seen = 0;
    for (const QJsonObject& m : tv.messages()) {
        if (m.value("type").toString() == "register" && seen++ == n)
            return m.value("payload").toObject();
    }
    return {};
}

} // namespace

TEST(WebOSClientPairing, FirstConnectPromptsThenStoresKeyWithFingerprint)
{
    WebOSRig rig;
    rig.pair();

    ASSERT_EQ(rig.tv.registrations(), 1);
    const QJsonObject first = rig.tv.messages().at(0);
    EXPECT_EQ(first.value("id").toString(), "register_0");
    const QJsonObject payload = first.value("payload").toObject();
    // Nothing is stored yet, so the member is left out altogether and not sent empty.
    EXPECT_FALSE(payload.contains("client-key"));
    EXPECT_EQ(payload.value("pairingType").toString(), "PROMPT");
    EXPECT_EQ(payload.value("forcePairing"), QJsonValue(false));
    EXPECT_EQ(payload.value("manifest").toObject(), WebOSClient::manifest(false));

    const auto stored = rig.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secret, "fake-client-key");
    // The key is stored together with the certificate it was received under; later connections are
    // judged by this pair.
    EXPECT_EQ(stored->fingerprint, rig.tv.certificate().fingerprint());
    EXPECT_TRUE(rig.client->isRegistered());

    // A second client of the same host sends the key and is registered without a prompt.
    rig.tv.pairing = FakeWebOSTv::Pairing::Silent;
    // The new client shares the rig's credential store, which is its only source for the key. Its
    // registration has index 1, after that of the first client.
    auto second = rig.makeClient();
    auto c = start(second->connect());
    ASSERT_TRUE(finish(c));
    EXPECT_TRUE(c->succeeded()) << c->description().toStdString();
    EXPECT_EQ(registerPayload(rig.tv, 1).value("client-key").toString(), "fake-client-key");
    second->disconnect();
}

TEST(WebOSClientPairing, DeclinedPromptFailsWithTheMonitorsText)
{
    WebOSRig rig;
    rig.tv.pairing = FakeWebOSTv::Pairing::Decline;
    auto c = start(rig.client->connect());
    ASSERT_TRUE(finish(c));
    EXPECT_EQ(c->webosError(), WebOSError::Kind::Server);
    // The monitor's own words are embedded in a localized sentence, so only a part of the
    // description is compared.
    EXPECT_TRUE(c->description().contains("403 User denied access"));
    EXPECT_FALSE(rig.stored());
    EXPECT_FALSE(rig.client->isRegistered());
}

TEST(WebOSClientPairing, PromptAnnouncementIsNeverTheResult)
{
    WebOSRig rig;
    rig.tv.pairing = FakeWebOSTv::Pairing::Hold;
    // Even an announcement that carries a key is not the user's decision.
    rig.tv.promptPayload = QJsonObject{{"pairingType", "PROMPT"}, {"client-key", "not-this-one"}};
    auto c = start(rig.client->connect());
    ASSERT_TRUE(waitUntil([&] { return rig.tv.registrations() == 1; }));
    // One millisecond short of the limit: the announcement must neither finish the registration
    // nor end the wait for the user's answer.
    rig.clock.advance(59999);
    rig.tv.acceptPrompt();
    ASSERT_TRUE(finish(c));
    EXPECT_TRUE(c->succeeded()) << c->description().toStdString();
    ASSERT_TRUE(rig.stored());
    // The key comes from the answer to the prompt; "not-this-one" from the announcement must not
    // reach the store.
    EXPECT_EQ(rig.stored()->secret, "fake-client-key");
}

TEST(WebOSClientPairing, UnansweredPromptTimesOutAfterSixtySeconds)
{
    WebOSRig rig;
    rig.tv.pairing = FakeWebOSTv::Pairing::Hold;
    auto c = start(rig.client->connect());
    // Once the registration has arrived the connection is up, so the time that follows counts
    // against the prompt alone.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.registrations() == 1; }));
    rig.clock.advance(59999);
    EXPECT_FALSE(c->done);
    rig.clock.advance(1);
    // The timeout completes the task inside advance(), so no further waiting is needed before this
    // check.
    ASSERT_TRUE(c->done);
    EXPECT_EQ(c->webosError(), WebOSError::Kind::Timeout);
}

TEST(WebOSClientPairing, AnswerWithoutKeyIsRejectedPairing)
{
    WebOSRig rig;
    rig.tv.clientKey = QString(); // "registered" with an empty key
    auto c = start(rig.client->connect());
    ASSERT_TRUE(finish(c));
    // An empty key is treated as a failed pairing although the monitor said "registered". The kind
    // differs from Server, which stands for an error answer such as a declined prompt.
    EXPECT_EQ(c->webosError(), WebOSError::Kind::PairingRejected);
    EXPECT_TRUE(c->description().contains("nincs client-key"));
    EXPECT_FALSE(rig.stored());
}

// The certificate the monitor presents decides whether the stored key may be sent.
TEST(WebOSClientPinning, KeyIsSentOnlyToThePairedCertificate)
{
    struct Case {
        const char* name;
        bool pinned;         // the stored credential carries the monitor's fingerprint
        bool legacy;         // the key is still in the old defaults entry, without fingerprint
        bool otherCertificate;
        bool connects;
    };
    // A stored fingerprint must match the presented certificate or the connection fails. A key
    // from the old entry has no fingerprint to compare, so it is sent once and then saved with the
    // certificate seen on that connection.
    const Case cases[] = {
        {"sameCertificate", true, false, false, true},
        {"otherCertificate", true, false, true, false},
        {"legacyKeyLearnsFingerprint", false, true, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WebOSRig rig;
        const QString key = QStringLiteral("stored-key-123");
        rig.tv.knownKeys = {key};
        rig.tv.pairing = FakeWebOSTv::Pairing::Accept;
        // Taken before the certificate may be exchanged below, so that the stored credential
        // refers to the earlier one.
        const QByteArray paired = rig.tv.certificate().fingerprint();
        if (k.pinned)
            rig.credentials.write(WebOSClient::credentialKind(), kHost, Credential{key, paired});
        if (k.legacy)
            rig.defaults.setString(WebOSClient::legacyKeyName(kHost), key);
        if (k.otherCertificate)
            rig.tv.setCertificate(TestCertificate::make());

        auto c = start(rig.client->connect());
        ASSERT_TRUE(finish(c));
        EXPECT_EQ(c->succeeded(), k.connects) << c->description().toStdString();
        // In the legacy case this shows that the key was moved and not copied; the other cases
        // never had an entry.
        EXPECT_FALSE(rig.defaults.contains(WebOSClient::legacyKeyName(kHost)));
        if (k.connects) {
            EXPECT_EQ(registerPayload(rig.tv).value("client-key").toString(), key);
            ASSERT_TRUE(rig.stored());
            EXPECT_EQ(rig.stored()->secret, key);
            EXPECT_EQ(rig.stored()->fingerprint, rig.tv.certificate().fingerprint());
            continue;
        }
        // The refusal comes from the connection itself, before any registration, and therefore is
        // not a monitor error.
        EXPECT_TRUE(c->connectionError()) << c->description().toStdString();
        EXPECT_FALSE(sentKey(rig.tv, key));
        EXPECT_EQ(rig.tv.registrations(), 0);
        // The mismatch also removes the stored credential. This is what lets the next attempt
        // start as a first pairing instead of failing again.
        EXPECT_FALSE(rig.stored());

        // The next connection pairs anew with the certificate now presented.
        auto again = start(rig.client->connect());
        ASSERT_TRUE(finish(again));
        EXPECT_TRUE(again->succeeded()) << again->description().toStdString();
        // Index 0 is right here, because the refused attempt sent no registration.
        EXPECT_FALSE(registerPayload(rig.tv).contains("client-key"));
        EXPECT_FALSE(sentKey(rig.tv, key));
        ASSERT_TRUE(rig.stored());
        EXPECT_EQ(rig.stored()->secret, "fake-client-key");
        EXPECT_EQ(rig.stored()->fingerprint, rig.tv.certificate().fingerprint());
        EXPECT_NE(rig.stored()->fingerprint, paired);
    }
}

TEST(WebOSClientRequests, IdsCountUpOnOneRegisteredConnection)
{
    WebOSRig rig;
    // Both requests start with no connection open, so each of them needs one and has to wait for
    // the registration.
    auto a = start(rig.client->request("audio/getVolume"));
    auto b = start(rig.client->request("audio/getVolume"));
    ASSERT_TRUE(finish(a) && finish(b));
    ASSERT_TRUE(a->succeeded() && b->succeeded());
    EXPECT_EQ(a->value->value("volumeStatus").toObject().value("volume").toInt(), 20);

    auto c = start(rig.client->request("audio/setVolume", 10000, QJsonObject{{"volume", 7}}));
    ASSERT_TRUE(finish(c));
    // Overlapping first calls share one registration.
    EXPECT_EQ(rig.tv.connections, 1);
    EXPECT_EQ(rig.tv.registrations(), 1);
    QStringList ids;
    for (const QJsonObject& m : rig.tv.messages())
        ids << m.value("id").toString();
    // Registrations and requests carry different prefixes, and the request number starts at 1.
    EXPECT_EQ(ids, QStringList({"register_0", "req_1", "req_2", "req_3"}));
    const QJsonObject last = rig.tv.messages().last();
    EXPECT_EQ(last.value("type").toString(), "request");
    EXPECT_EQ(last.value("uri").toString(), "ssap://audio/setVolume");
    EXPECT_EQ(last.value("payload").toObject().value("volume").toInt(), 7);
    // A request without arguments omits the payload member instead of sending an empty object.
    EXPECT_FALSE(rig.tv.messages().at(1).contains("payload"));
}

TEST(WebOSClientRequests, ErrorAnswersBecomeMonitorErrors)
{
    struct Case {
        const char* name;
        FakeWebOSTv::Reply reply;
        QString text;
    };
    // The text for the user is the error string or, if the answer reports returnValue false, its
    // errorText. Without that, the whole payload is shown as compact JSON. QJsonObject keeps its
    // keys sorted, which is why "code" comes before "returnValue" in the expected text.
    const Case cases[] = {
        {"errorType", FakeWebOSTv::Reply::failure("401 insufficient permissions"), "401 insufficient permissions"},
        {"returnValueFalseWithText", FakeWebOSTv::Reply::ok({{"returnValue", false}, {"errorText", "busy"}}), "busy"},
        {"returnValueFalseWithoutText", FakeWebOSTv::Reply::ok({{"returnValue", false}, {"code", 3}}),
         R"({"code":3,"returnValue":false})"},
    };
    WebOSRig rig;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each round replaces the handler for the same address. All rounds share one client, so an
        // error answer must leave the connection usable for the next request.
        rig.tv.on("x/y", [reply = k.reply](const QJsonObject&) { return reply; });
        auto r = start(rig.client->request("x/y"));
        ASSERT_TRUE(finish(r));
        ASSERT_EQ(r->webosError(), WebOSError::Kind::Server);
        EXPECT_EQ(r->description(), L10n::format(L10n::text("Monitor error: %@"), {k.text}));
    }
    // An answer without payload is an empty result.
    rig.tv.on("x/empty", [](const QJsonObject&) { return FakeWebOSTv::Reply::ok({}); });
    auto e = start(rig.client->request("x/empty"));
    ASSERT_TRUE(finish(e));
    ASSERT_TRUE(e->succeeded());
    EXPECT_TRUE(e->value->isEmpty());
}

TEST(WebOSClientRequests, DropFailsEveryWaitingRequestAndTheNextOneReregisters)
{
    WebOSRig rig;
    rig.pair();
    rig.tv.on("slow/call", [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
    auto a = start(rig.client->request("slow/call"));
    auto b = start(rig.client->request("slow/call"));
    // Both requests must have arrived before the drop, or one might still be waiting to be sent
    // and take another path.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests("slow/call").size() == 2; }));
    rig.tv.dropConnections();
    ASSERT_TRUE(finish(a) && finish(b));
    EXPECT_TRUE(a->failed() && b->failed());
    // One drop ends all waiting requests with the same error.
    EXPECT_EQ(a->description(), b->description());
    EXPECT_FALSE(rig.client->isRegistered());

    // No explicit connect() is needed: the request finds the connection gone, opens a second one
    // and registers with the stored key.
    auto c = start(rig.client->request("audio/getVolume"));
    ASSERT_TRUE(finish(c));
    EXPECT_TRUE(c->succeeded()) << c->description().toStdString();
    EXPECT_EQ(rig.tv.connections, 2);
    EXPECT_EQ(rig.tv.registrations(), 2);
    EXPECT_EQ(registerPayload(rig.tv, 1).value("client-key").toString(), "fake-client-key");
    // The request counter goes on across connections. The two lost calls were req_1 and req_2, so
    // the repeated registration does not make an old id valid again.
    EXPECT_EQ(rig.tv.messages().last().value("id").toString(), "req_3");
}

TEST(WebOSClientRequests, LateAnswerAfterTimeOutIsIgnoredAndItsAlertClosed)
{
    WebOSRig rig;
    rig.pair();
    rig.tv.on("system.notifications/createAlert", [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
    // The second argument is the time limit in milliseconds, checked below at 3999 and 4000.
    auto r = start(rig.client->request("system.notifications/createAlert", 4000, QJsonObject{{"message", " "}}));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests("system.notifications/createAlert").size() == 1; }));
    rig.clock.advance(3999);
    EXPECT_FALSE(r->done);
    rig.clock.advance(1);
    ASSERT_TRUE(r->done);
    EXPECT_EQ(r->webosError(), WebOSError::Kind::Timeout);

    const QString id = rig.tv.requests("system.notifications/createAlert").at(0).value("id").toString();
    // The caller has already been told of the timeout, so nobody else will ever learn this
    // alertId. The client itself has to close the alert, or it would stay open on the monitor.
    rig.tv.send(QJsonObject{{"type", "response"}, {"id", id}, {"payload", QJsonObject{{"alertId", "late-7"}}}});
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests("system.notifications/closeAlert").size() == 1; }));
    EXPECT_EQ(rig.tv.requests("system.notifications/closeAlert").at(0).value("payload").toObject(),
              QJsonObject({{"alertId", "late-7"}}));
    // A late answer without an alert is simply dropped.
    rig.tv.send(QJsonObject{{"type", "response"}, {"id", "req_99"}, {"payload", QJsonObject{{"x", 1}}}});
    // Frames arrive in order, so after a full exchange the client has dealt with the stray answer
    // and the unchanged count below means something.
    rig.roundTrip();
    EXPECT_EQ(rig.tv.requests("system.notifications/closeAlert").size(), 1);
}

TEST(WebOSClientRequests, UnusableFramesAreIgnoredAndLargeAnswersAccepted)
{
    WebOSRig rig;
    rig.pair();
    rig.tv.on("slow/call", [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
    auto r = start(rig.client->request("slow/call"));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests("slow/call").size() == 1; }));
    // Four frames that match no request: text that is not JSON, an array instead of an object, an
    // answer without an id, and one whose id is the number 1 and not text. None may complete the
    // waiting call or break the connection, which the large answer below still uses.
    rig.tv.sendText("not json");
    rig.tv.sendText("[1,2]");
    rig.tv.send(QJsonObject{{"type", "response"}, {"payload", QJsonObject{{"x", 1}}}});
    rig.tv.send(QJsonObject{{"type", "response"}, {"id", 1}, {"payload", QJsonObject{{"x", 1}}}});
    rig.roundTrip();
    EXPECT_FALSE(r->done);

    // Well above a single frame's usual size, well below the 16 MiB limit.
    const QString big(2 * 1024 * 1024, QLatin1Char('x'));
    // The slow call was this client's first request after pairing, hence req_1.
    rig.tv.send(QJsonObject{{"type", "response"}, {"id", "req_1"}, {"payload", QJsonObject{{"blob", big}}}});
    ASSERT_TRUE(finish(r));
    ASSERT_TRUE(r->succeeded()) << r->description().toStdString();
    // Comparing sizes keeps two million characters out of the output if the check fails.
    EXPECT_EQ(r->value->value("blob").toString().size(), big.size());
}

TEST(WebOSClientRequests, DisconnectFailsWaitingRequestsAndClosesWithGoingAway)
{
    WebOSRig rig;
    rig.pair();
    rig.tv.on("slow/call", [](const QJsonObject&) { return FakeWebOSTv::Reply::silence(); });
    auto a = start(rig.client->request("slow/call"));
    ASSERT_TRUE(waitUntil([&] { return rig.tv.requests("slow/call").size() == 1; }));
    rig.client->disconnect();
    // disconnect() fails the waiting requests before it returns, so the task is done without
    // another wait.
    ASSERT_TRUE(a->done);
    EXPECT_EQ(a->webosError(), WebOSError::Kind::NotConnected);
    // The close frame still has to travel to the fake, unlike the local failure above.
    ASSERT_TRUE(waitUntil([&] { return rig.tv.mainCloseCodes.size() == 1; }));
    // 1001 is the WebSocket status for an endpoint that is going away.
    EXPECT_EQ(rig.tv.mainCloseCodes.at(0), 1001);
}

TEST(WebOSClientRequests, ReplacedConnectionCannotCompleteTheNewRegistration)
{
    WebOSRig rig;
    rig.tv.pairing = FakeWebOSTv::Pairing::Hold;
    auto first = start(rig.client->connect());
    ASSERT_TRUE(waitUntil([&] { return rig.tv.registrations() == 1; }));
    rig.clock.advance(60000);
    ASSERT_TRUE(first->done);
    // The first attempt is over for its caller, but the fake still holds its prompt open and can
    // answer it later.
    EXPECT_EQ(first->webosError(), WebOSError::Kind::Timeout);

    // The second attempt replaces the first connection; the monitor then answers on the
    // old one as well, with another key.
    rig.tv.clientKey = "second-key";
    auto second = start(rig.client->connect());
    ASSERT_TRUE(waitUntil([&] { return rig.tv.registrations() == 2; }));
    rig.tv.acceptPrompt();
    ASSERT_TRUE(finish(second));
    EXPECT_TRUE(second->succeeded()) << second->description().toStdString();
    ASSERT_TRUE(rig.stored());
    EXPECT_EQ(rig.stored()->secret, "second-key");
    // The timer of the first registration no longer matters.
    rig.clock.advance(120000);
    // The clock has moved by twice the prompt limit. A timer left over from either attempt would
    // have fired by now and ended the registration.
    EXPECT_TRUE(rig.client->isRegistered());
}

TEST(WebOSClientConnection, RefusesHostsThatAreNotAddressesOrNames)
{
    WebOSRig rig;
    // A path, a user part, an empty text and a space: each must be refused as it stands and not
    // reduced to a usable address.
    for (const QString host : {"127.0.0.1/evil", "user@127.0.0.1", "", "a b"}) {
        SCOPED_TRACE(host.toStdString());
        auto client = rig.makeClient(host);
        auto c = start(client->connect());
        ASSERT_TRUE(finish(c));
        EXPECT_EQ(c->webosError(), WebOSError::Kind::NotConnected);
    }
    // The first two hosts contain the fake's real address, so a count of zero shows that no part
    // of the text was used to connect.
    EXPECT_EQ(rig.tv.connections, 0);
}

TEST(WebOSClientConnection, SilentHandshakeTimesOut)
{
    // Accepts TCP and never answers the TLS handshake.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    VirtualClock clock;
    MemoryCredentials credentials;
    WebOSClient client(kHost, WebOSClient::Services{&clock, nullptr, &credentials}, mute.serverPort());
    auto c = start(client.connect());
    // The TCP connection has to be up first, so that the time limit then hits the TLS handshake
    // and not the connection attempt.
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    EXPECT_FALSE(c->done);
    clock.advance(WebOSClient::handshakeTimeoutMs);
    ASSERT_TRUE(finish(c));
    // This timeout is reported as a connection error that carries the timeout text, whereas an
    // unanswered request gives the Timeout kind.
    EXPECT_TRUE(c->connectionError());
    EXPECT_EQ(c->description(), L10n::text("Timeout"));
}

TEST(WebOSClientConnection, UnreachableMonitorFailsWithTheConnectionError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    VirtualClock clock;
    MemoryCredentials credentials;
    WebOSClient client(kHost, WebOSClient::Services{&clock, nullptr, &credentials}, port);
    // A request connects implicitly, so the failure to connect has to reach the caller of the
    // request.
    auto r = start(client.request("audio/getVolume"));
    ASSERT_TRUE(finish(r));
    ASSERT_TRUE(r->failed());
    EXPECT_TRUE(r->connectionError()) << r->description().toStdString();
    EXPECT_FALSE(r->description().isEmpty());
}

TEST(WebOSClientCredentials, HasClientKeyMovesTheOldDefaultsEntry)
{
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    // The entry name is spelled out instead of built with legacyKeyName(), which pins the format
    // that existing settings use.
    defaults.setString("webos.clientKey.10.0.0.5", "old-key");
    auto has = start(WebOSClient::hasClientKey("10.0.0.5", credentials, &defaults));
    ASSERT_TRUE(finish(has));
    EXPECT_EQ(has->value, true);
    EXPECT_FALSE(defaults.contains("webos.clientKey.10.0.0.5"));
    // The moved key has an empty fingerprint, because the old entry never held one. The first
    // connection that uses it fills this in.
    EXPECT_EQ(credentials.stored("webos", "10.0.0.5"), (Credential{"old-key", {}}));

    auto other = start(WebOSClient::hasClientKey("10.0.0.6", credentials, &defaults));
    ASSERT_TRUE(finish(other));
    // Another host's key does not count, and having none is a plain false and not an error.
    EXPECT_EQ(other->value, false);
}

TEST(WebOSClientManifest, UnsignedFormHasItsFourMembers)
{
    const QJsonObject m = WebOSClient::manifest(false);
    // The names are in alphabetical order because QJsonObject sorts its keys.
    EXPECT_EQ(m.keys(), QStringList({"appVersion", "deviceName", "manifestVersion", "permissions"}));
    EXPECT_EQ(m.value("appVersion").toString(), "1.1");
    EXPECT_EQ(m.value("manifestVersion"), QJsonValue(1));
    EXPECT_EQ(m.value("deviceName").toString(), "Kovantri");
    const QJsonArray p = m.value("permissions").toArray();
    // The count together with the first, the last and one inner position catches entries that were
    // added, removed or moved across these points.
    ASSERT_EQ(p.size(), 28);
    EXPECT_EQ(p.first().toString(), "LAUNCH");
    EXPECT_EQ(p.at(20).toString(), "WRITE_NOTIFICATION_TOAST");
    EXPECT_EQ(p.last().toString(), "READ_STORAGE_DEVICE_LIST");
    // No signed block ships with the program, so asking for it changes nothing.
    EXPECT_EQ(WebOSClient::manifest(true), m);
}

TEST(WebOSClientSocketPath, OnlySecureAndOnTheClientsOwnHost)
{
    WebOSRig rig;
    struct Case {
        const char* url;
        bool accepted;
    };
    // Scheme and host must both fit, and a user part rules an address out even on the right host.
    // The port is not compared: the address without one is accepted too.
    const Case cases[] = {
        {"wss://127.0.0.1:3001/resources/abc/netinput.pointer.sock", true},
        {"wss://127.0.0.1/x", true},
        {"ws://127.0.0.1:3000/resources/abc/netinput.pointer.sock", false},
        {"wss://10.0.0.9:3001/resources/abc/netinput.pointer.sock", false},
        {"wss://evil.example:3001/x", false},
        {"wss://user:pw@127.0.0.1:3001/x", false},
        {"https://127.0.0.1:3001/x", false},
        {"netinput.pointer.sock", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(rig.client->acceptsSocketPath(QUrl(k.url, QUrl::StrictMode)), k.accepted) << k.url;

    // A refused address is never opened.
    rig.tv.socketPath = QStringLiteral("ws://127.0.0.1:%1/resources/x/netinput.pointer.sock").arg(rig.tv.port());
    auto b = start(rig.client->sendButton("ENTER"));
    ASSERT_TRUE(finish(b));
    EXPECT_EQ(b->webosError(), WebOSError::Kind::NotConnected);
    EXPECT_EQ(rig.tv.pointerConnections, 0);
}

TEST(WebOSError, DescriptionsComeFromTheTextTable)
{
    struct Case {
        WebOSError error;
        QString expected;
    };
    const Case cases[] = {
        {WebOSError::pairingRejected("x"), L10n::format(L10n::text("Pairing failed: %@"), {"x"})},
        {WebOSError::server("y"), L10n::format(L10n::text("Monitor error: %@"), {"y"})},
        {WebOSError::notConnected(), L10n::text("No connection to the monitor")},
        {WebOSError::timeout(), L10n::text("Timeout")},
        {WebOSError::badResponse(), L10n::text("Unexpected response")},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.error.localizedDescription(), k.expected);
    // The exception text equals the localized description, also when the monitor's words happen to
    // contain the placeholder themselves.
    EXPECT_EQ(QString::fromUtf8(WebOSError::server("%@ z").what()),
              L10n::format(L10n::text("Monitor error: %@"), {"%@ z"}));
    EXPECT_TRUE(WebOSError::timeout().isTimeout());
}
