/*
 * Exercises the Samsung client against a fake TLS screen: building the address, pairing, pinning
 * the certificate, sending keys and finding stored tokens. A connection opens the socket with any
 * stored token in its address, waits for the screen's connect event, and stores the token together
 * with the certificate's fingerprint. Later connections and clients of the same host depend on
 * that pair, which the tests read back from the rig's credential store. Time is virtual, so
 * deadlines are reached by advancing the clock, but socket events are real and must be waited for
 * before the clock is moved.
 */
#include "SamsungTestSupport.h"

#include "app/core/HostName.h"
#include "app/core/Localization.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTcpServer>

#include <mutex>

using namespace kov;
using namespace kov::test;

namespace {

// The token the fake screen hands out when a pairing is accepted.
const QString kToken = QStringLiteral("13572468");
// A first pairing's whole path and query. Tests compare for equality, so a match also proves that
// no token parameter followed it.
const QString kAddressStart = QStringLiteral("/api/v2/channels/samsung.remote.control?name=S292YW50cmk=");

// The path and query the screen saw for connection n.
QString resource(const FakeSamsungTv& tv, int n)
{
    // With no connection n this is an empty URL and the result is just "?", which matches no
    // expected address.
    const QUrl u = tv.addresses.value(n);
    return u.path(QUrl::FullyEncoded) + QLatin1Char('?') + u.query(QUrl::FullyEncoded);
}

// Every message the process logs while alive, every kovantri category turned on.
struct LogCapture {
    // Shared by all instances because Qt takes a plain function as message handler, and a lambda
    // that captures nothing is the only kind that converts to one. Two captures at once would
    // therefore mix their lines.
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            // Qt may call the handler from whichever thread logs, so the list is locked here and
            // in contains().
            std::lock_guard lock(mutex);
            lines << text;
        });
        QLoggingCategory::setFilterRules(QStringLiteral("kovantri.*=true"));
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests get the former handler
    // back.
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
    }
    bool contains(const QString& text) const
    {
        std::lock_guard lock(mutex);
        for (const QString& l : lines) {
            if (l.contains(text))
                return true;
        }
        return false;
    }
};

} // namespace

TEST(SamsungClientAddress, RemoteControlAddressText)
{
    struct Case {
        const char* name;
        QString host;
        QString token;
        std::optional<QString> expected;
    };
    // The port is passed separately, so a host that carries its own is refused, like one with a
    // path or a user name. An IPv6 literal is accepted and gets its brackets here: fe80::1 becomes
    // [fe80::1]:8002.
    const Case cases[] = {
        {"firstPairing", "192.168.1.30", "", "wss://192.168.1.30:8002" + kAddressStart},
        {"withToken", "192.168.1.30", kToken, "wss://192.168.1.30:8002" + kAddressStart + "&token=13572468"},
        {"letters", "tv.local", "AbC123xyz", "wss://tv.local:8002" + kAddressStart + "&token=AbC123xyz"},
        {"ipv6Literal", "fe80::1", "", "wss://[fe80::1]:8002" + kAddressStart},
        // A stored value is never able to add parameters or change the address.
        {"delimitersEncoded", "10.0.0.5", "a&b=c d#e/f?", "wss://10.0.0.5:8002" + kAddressStart
                                                               + "&token=a%26b%3Dc%20d%23e%2Ff%3F"},
        {"spaceInHost", "bad host", "", std::nullopt},
        {"pathInHost", "tv.local/x", "", std::nullopt},
        {"userInHost", "me@tv.local", kToken, std::nullopt},
        {"portInHost", "10.0.0.5:8002", "", std::nullopt},
        {"empty", "", "", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto url = SamsungClient::remoteAddress(k.host, 8002, k.token);
        // Stops the test on a mismatch, so the expected text below is read only when there is one.
        ASSERT_EQ(url.has_value(), k.expected.has_value());
        if (url) {
            EXPECT_EQ(url->toString(QUrl::FullyEncoded), *k.expected);
        }
    }
}

TEST(SamsungClientAddress, InvalidHostFailsWithoutOpeningAnything)
{
    SamsungRig rig;
    auto client = rig.makeClient(QStringLiteral("tv.local/../x"));
    auto c = rig.run(client->connect());
    EXPECT_EQ(c->webosError(), WebOSError::Kind::NotConnected);
    // The volume goes over HTTP rather than the socket, so the host check has to hold on this path
    // too.
    auto v = rig.run(client->volume());
    EXPECT_EQ(v->webosError(), WebOSError::Kind::NotConnected);
    EXPECT_EQ(rig.tv.connections, 0);
    EXPECT_TRUE(rig.tv.httpRequests.isEmpty());
}

TEST(SamsungClientConnect, FirstPairingStoresTheTokenWithTheCertificate)
{
    SamsungRig rig;
    auto c = rig.run(rig.client->connect());
    ASSERT_TRUE(c->succeeded()) << c->description().toStdString();
    EXPECT_TRUE(rig.client->isConnected());
    ASSERT_EQ(rig.tv.connections, 1);
    EXPECT_EQ(resource(rig.tv, 0), kAddressStart);
    ASSERT_TRUE(rig.stored());
    // The fingerprint is stored beside the token because later connections accept only that
    // certificate for it.
    EXPECT_EQ(*rig.stored(), (Credential{kToken, rig.tv.certificate().fingerprint()}));

    // The next client of the host sends the token and is let in without a prompt.
    rig.tv.pairing = FakeSamsungTv::Pairing::Silent;
    // A silent screen answers no prompt, so this connection can succeed only through the token,
    // which the new client finds in the store it shares with the first.
    auto second = rig.makeClient();
    auto again = rig.run(second->connect());
    EXPECT_TRUE(again->succeeded()) << again->description().toStdString();
    EXPECT_EQ(resource(rig.tv, 1), kAddressStart + "&token=" + kToken);
}

TEST(SamsungClientConnect, OtherMessagesBeforeTheConnectEventAreSkipped)
{
    SamsungRig rig;
    // The refusal is sent as a binary message, and only text messages count: if this one were
    // read, the pairing would fail.
    rig.tv.binaryBefore = {QByteArrayLiteral("{\"event\":\"ms.channel.unauthorized\"}")};
    // Each of these misses being an answer in one way: no JSON, an array instead of an object, an
    // event that is not a string, no event at all, an unrelated event, or a refusal in the wrong
    // letter case. Taking a token from one of them would store "wrong".
    rig.tv.before = {
        "not json",
        "[\"ms.channel.unauthorized\"]",
        R"({"event":7})",
        R"({"data":{"token":"wrong"}})",
        R"({"event":"ms.channel.clientConnect","data":{"token":"wrong"}})",
        R"({"event":"ms.channel.ready"})",
        R"({"event":"MS.CHANNEL.UNAUTHORIZED"})",
    };
    auto c = rig.run(rig.client->connect());
    ASSERT_TRUE(c->succeeded()) << c->description().toStdString();
    ASSERT_TRUE(rig.stored());
    EXPECT_EQ(rig.stored()->secret, kToken);
}

TEST(SamsungClientConnect, ConnectEventWithoutTokenStoresNothing)
{
    SamsungRig rig;
    rig.tv.handOutToken = false;
    auto c = rig.run(rig.client->connect());
    ASSERT_TRUE(c->succeeded()) << c->description().toStdString();
    EXPECT_FALSE(rig.stored());
    // The count tells "never written" from "written and removed again", which the check above
    // can't.
    EXPECT_EQ(rig.credentials.writeCount(), 0);

    rig.tv.dropConnections();
    // The client learns of the cut through its socket's events. Connecting before that could find
    // the old channel still marked as connected.
    ASSERT_TRUE(waitUntil([&] { return !rig.client->isConnected(); }));
    auto again = rig.run(rig.client->connect());
    ASSERT_TRUE(again->succeeded()) << again->description().toStdString();
    ASSERT_EQ(rig.tv.connections, 2);
    // Nothing was stored, so the second connection asks like a first pairing, without a token.
    EXPECT_EQ(resource(rig.tv, 1), kAddressStart);
}

TEST(SamsungClientConnect, RefusalsAreRejectedPairingWithTheEventText)
{
    struct Case {
        FakeSamsungTv::Pairing pairing;
        QString event;
    };
    const Case cases[] = {
        {FakeSamsungTv::Pairing::Decline, "ms.channel.unauthorized"},
        {FakeSamsungTv::Pairing::TimeOut, "ms.channel.timeOut"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event.toStdString());
        SamsungRig rig;
        rig.tv.pairing = k.pairing;
        auto c = rig.run(rig.client->connect());
        ASSERT_EQ(c->webosError(), WebOSError::Kind::PairingRejected) << c->description().toStdString();
        // The outcome holds the exception itself, and the event's text can be read only from the
        // caught error.
        try {
            std::rethrow_exception(c->error);
        } catch (const WebOSError& e) {
            EXPECT_EQ(e.text(), k.event);
        }
        EXPECT_EQ(c->description(), L10n::format(L10n::text("Pairing failed: %@"), {k.event}));
        EXPECT_FALSE(rig.client->isConnected());
        EXPECT_FALSE(rig.stored());
    }
}

TEST(SamsungClientConnect, HeldPromptIsWaitedForUpToTheDeadline)
{
    SamsungRig rig;
    rig.tv.pairing = FakeSamsungTv::Pairing::Hold;
    auto c = start(rig.client->connect());
    // The virtual clock stands still until the socket is open, so the handshake is over and the
    // whole deadline still lies ahead.
    ASSERT_TRUE(waitUntil([&] { return rig.client->isOpen(); }));
    // One millisecond before the deadline the call must still be waiting, and an answer given then
    // still counts.
    rig.clock.advance(SamsungClient::connectTimeoutMs - 1);
    EXPECT_FALSE(c->done);
    rig.tv.acceptPrompt();
    ASSERT_TRUE(finish(c));
    EXPECT_TRUE(c->succeeded()) << c->description().toStdString();
    EXPECT_TRUE(rig.stored());
}

// A screen that never answers does not hold the call past its deadline.
TEST(SamsungClientConnect, SilenceEndsAtTheDeadline)
{
    struct Case {
        const char* name;
        bool speaksTls; // false: a peer that takes the connection and never starts the handshake
        qint64 limit;
        bool connectionError;
    };
    // The two silences have different limits and different errors: a screen that completes the
    // handshake but sends no event ends in a Timeout, while a peer that never starts TLS ends in a
    // connection error at the handshake's limit.
    const Case cases[] = {
        {"silentScreen", true, SamsungClient::connectTimeoutMs, false},
        {"silentHandshake", false, SamsungClient::handshakeTimeoutMs, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        rig.tv.pairing = FakeSamsungTv::Pairing::Silent;
        // Takes TCP connections but never writes a byte, so the client's handshake gets no reply.
        QTcpServer mute;
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
        std::unique_ptr<SamsungClient> client = rig.makeClient();
        if (!k.speaksTls) {
            SamsungClient::Endpoints endpoints;
            endpoints.remotePort = mute.serverPort();
            client = std::make_unique<SamsungClient>(
                SamsungRig::host, SamsungClient::Services{&rig.clock, &rig.defaults, &rig.credentials}, endpoints);
        }
        auto c = start(client->connect());
        // The stage under test must be reached before the clock moves, or the other limit could be
        // the one that ends the call.
        if (k.speaksTls)
            ASSERT_TRUE(waitUntil([&] { return client->isOpen(); }));
        else
            ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
        // Checks the limit from both sides: pending at limit - 1, done at exactly the limit. No
        // event loop runs in between, so the clock alone must end the call.
        rig.clock.advance(k.limit - 1);
        EXPECT_FALSE(c->done);
        rig.clock.advance(1);
        ASSERT_TRUE(c->done);
        if (k.connectionError) {
            EXPECT_TRUE(c->connectionError()) << c->description().toStdString();
        } else {
            EXPECT_EQ(c->webosError(), WebOSError::Kind::Timeout);
        }
        EXPECT_FALSE(client->isConnected());
    }
}

TEST(SamsungClientConnect, LegacyTokenIsUsedAndMovedIntoTheStore)
{
    struct Case {
        const char* name;
        bool echoed; // the connect event repeats the token
    };
    for (const Case& k : {Case{"echoed", true}, Case{"notEchoed", false}}) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        // The screen lets this token in without a prompt, though the credential store knows
        // nothing of it yet.
        rig.tv.knownTokens = {QStringLiteral("99887766")};
        rig.tv.echoKnownToken = k.echoed;
        rig.tv.pairing = FakeSamsungTv::Pairing::Silent; // any prompt would mean the token was not sent
        rig.defaults.setString(SamsungClient::legacyKeyName(SamsungRig::host), QStringLiteral("99887766"));

        auto c = rig.run(rig.client->connect());
        ASSERT_TRUE(c->succeeded()) << c->description().toStdString();
        EXPECT_EQ(rig.tokenSent(0), "99887766");
        // The old setting is removed once the token has been used, which leaves the credential
        // store as its only place.
        EXPECT_FALSE(rig.defaults.contains(SamsungClient::legacyKeyName(SamsungRig::host)));
        // The token learns the certificate it was used with, with or without a token in the event.
        ASSERT_TRUE(rig.stored());
        EXPECT_EQ(*rig.stored(), (Credential{"99887766", rig.tv.certificate().fingerprint()}));
    }
}

// The token is in the upgrade address: the certificate is settled before that is sent.
TEST(SamsungClientPinning, TokenIsSentOnlyToThePairedCertificate)
{
    struct Case {
        const char* name;
        bool otherCertificate;
        bool connects;
    };
    const Case cases[] = {
        {"sameCertificate", false, true},
        {"otherCertificate", true, false},
    };
    const QString token = QStringLiteral("55443322");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Installed before the rig, so that messages logged while the rig is set up are captured
        // as well.
        LogCapture logs;
        SamsungRig rig;
        rig.tv.knownTokens = {token};
        rig.tv.pairing = FakeSamsungTv::Pairing::Accept;
        // Taken before the certificate is replaced below, because afterwards the fake reports the
        // new one.
        const QByteArray paired = rig.tv.certificate().fingerprint();
        rig.store(Credential{token, paired});
        if (k.otherCertificate)
            rig.tv.setCertificate(TestCertificate::make(QStringLiteral("Somebody else")));

        auto c = rig.run(rig.client->connect());
        EXPECT_EQ(c->succeeded(), k.connects) << c->description().toStdString();
        if (k.connects) {
            EXPECT_EQ(rig.tokenSent(0), token);
            EXPECT_EQ(rig.stored(), (Credential{token, paired}));
            continue;
        }
        EXPECT_TRUE(c->connectionError()) << c->description().toStdString();
        EXPECT_FALSE(c->description().contains(token));
        // The count stays at 0 because the handshake was ended before the upgrade request, and
        // that request is what would have carried the token.
        EXPECT_EQ(rig.tv.connections, 0);
        // The stored pairing is dropped with the failure. This is what lets the next attempt start
        // as a first pairing instead of failing on the same mismatch again.
        EXPECT_FALSE(rig.stored());

        // The next connection pairs anew with the certificate now presented; the screen that
        // took the first connection has by then seen everything sent on it, and no token.
        auto again = rig.run(rig.client->connect());
        ASSERT_TRUE(again->succeeded()) << again->description().toStdString();
        ASSERT_EQ(rig.tv.connections, 1);
        EXPECT_EQ(resource(rig.tv, 0), kAddressStart);
        EXPECT_FALSE(rig.anyAddressHas(token));
        // The new token is stored with the new certificate, so nothing of the old pair remains.
        EXPECT_EQ(rig.stored(), (Credential{kToken, rig.tv.certificate().fingerprint()}));
        EXPECT_FALSE(logs.contains(token));
    }
}

TEST(SamsungClientPinning, TokenStaysOutOfErrorsAndLogs)
{
    LogCapture logs;
    SamsungRig rig;
    const QString token = QStringLiteral("24681357");
    // The stored fingerprint matches, so the token does go out in the address and the screen
    // refuses only afterwards. That makes this the case where an error or a log line quoting the
    // address would reveal it.
    rig.store(Credential{token, rig.tv.certificate().fingerprint()});
    rig.tv.refuseUpgrade = true;
    auto c = rig.run(rig.client->connect());
    ASSERT_TRUE(c->failed());
    EXPECT_TRUE(c->connectionError()) << c->description().toStdString();
    EXPECT_FALSE(c->description().contains(token)) << c->description().toStdString();
    EXPECT_FALSE(logs.contains(token));
    // A refused upgrade is not another certificate: the pairing stays.
    EXPECT_TRUE(rig.stored());
}

TEST(SamsungClientKeys, KeyPressesShareOneChannel)
{
    SamsungRig rig;
    auto a = rig.run(rig.client->sendKey(QStringLiteral("KEY_HDMI1")));
    auto b = rig.run(rig.client->sendKey(QStringLiteral("KEY_HDMI2")));
    ASSERT_TRUE(a->succeeded() && b->succeeded()) << a->description().toStdString() << b->description().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 2; }));
    EXPECT_EQ(rig.tv.connections, 1);
    EXPECT_EQ(rig.tv.keys(), QStringList({"KEY_HDMI1", "KEY_HDMI2"}));
    // "Option" is the text "false" and not a JSON boolean; the comparison below tells the two
    // apart.
    const QJsonObject expected{
        {"method", "ms.remote.control"},
        {"params", QJsonObject{{"Cmd", "Click"}, {"DataOfCmd", "KEY_HDMI1"}, {"Option", "false"},
                               {"TypeOfRemote", "SendRemoteKey"}}},
    };
    EXPECT_EQ(rig.tv.messages().at(0), expected);
    // Compact text: no spaces or line breaks.
    EXPECT_FALSE(rig.tv.frames.at(0).text.contains(QLatin1Char(' ')));
    EXPECT_FALSE(rig.tv.frames.at(0).text.contains(QLatin1Char('\n')));
}

// A key press needs an open channel and so connects first. While a pairing is under way it joins
// that attempt, and it shares the outcome: after consent the waiting keys are sent in the order of
// the calls, and after a refusal each press fails with the same rejection.
TEST(SamsungClientKeys, KeyPressesDuringAPairingWaitForIt)
{
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case& k : {Case{"accepted", true}, Case{"declined", false}}) {
        SCOPED_TRACE(k.name);
        SamsungRig rig;
        rig.tv.pairing = FakeSamsungTv::Pairing::Hold;
        auto pairing = start(rig.client->connect());
        auto first = start(rig.client->sendKey(QStringLiteral("KEY_HDMI1")));
        auto second = start(rig.client->sendKey(QStringLiteral("KEY_SOURCE")));
        // The prompt can be answered only once the screen has a connection to answer on.
        ASSERT_TRUE(waitUntil([&] { return rig.tv.connections == 1; }));
        if (k.accept)
            rig.tv.acceptPrompt();
        else
            rig.tv.declinePrompt();
        ASSERT_TRUE(finish(pairing) && finish(first) && finish(second));
        EXPECT_EQ(rig.tv.connections, 1); // one prompt, however many callers
        if (k.accept) {
            EXPECT_TRUE(first->succeeded() && second->succeeded());
            ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 2; }));
            EXPECT_EQ(rig.tv.keys(), QStringList({"KEY_HDMI1", "KEY_SOURCE"}));
        } else {
            // The refusal ends the waiting presses too; neither opens a second prompt of its own.
            EXPECT_EQ(first->webosError(), WebOSError::Kind::PairingRejected);
            EXPECT_EQ(second->webosError(), WebOSError::Kind::PairingRejected);
        }
    }
}

TEST(SamsungClientKeys, ClosedChannelIsOpenedAgain)
{
    SamsungRig rig;
    ASSERT_TRUE(rig.run(rig.client->sendKey(QStringLiteral("KEY_HDMI1")))->succeeded());
    ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 1; }));
    rig.tv.dropConnections();
    // Until the client has noticed the cut, it would take the dead channel for an open one and
    // send the key into it.
    ASSERT_TRUE(waitUntil([&] { return !rig.client->isConnected(); }));
    auto again = rig.run(rig.client->sendKey(QStringLiteral("KEY_HDMI3")));
    ASSERT_TRUE(again->succeeded()) << again->description().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.tv.frames.size() == 2; }));
    EXPECT_EQ(rig.tv.connections, 2);
    // Connections count from 0, so this is the reopened one. It carries the token from the first
    // pairing, which the client had stored.
    EXPECT_EQ(rig.tokenSent(1), kToken);
    EXPECT_EQ(rig.tv.keys(), QStringList({"KEY_HDMI1", "KEY_HDMI3"}));
}

TEST(SamsungClientToken, HasTokenLooksInTheStoreAndTheOldSettings)
{
    struct Case {
        const char* name;
        QString host;
        std::optional<Credential> stored;
        QJsonValue legacy;
        bool expected;
    };
    // An undefined legacy value means that there is no old setting at all, while an empty string
    // is a setting without a token. For the invalid host the answer is no, although a setting
    // exists under its name.
    const Case cases[] = {
        {"nothing", "10.0.0.7", std::nullopt, QJsonValue(QJsonValue::Undefined), false},
        {"stored", "10.0.0.7", Credential{"1234", QByteArray(32, 'x')}, QJsonValue(QJsonValue::Undefined), true},
        {"legacy", "10.0.0.7", std::nullopt, "4321", true},
        {"emptyLegacy", "10.0.0.7", std::nullopt, "", false},
        {"invalidHost", "10.0.0.7/x", std::nullopt, "4321", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryDefaults defaults;
        MemoryCredentials credentials;
        if (k.stored)
            credentials.write(SamsungClient::credentialKind(), k.host, *k.stored);
        if (!k.legacy.isUndefined())
            defaults.setValue(SamsungClient::legacyKeyName(k.host), k.legacy);
        // The lookup is static and takes the stores as arguments, so it needs no client and no
        // connection.
        auto r = start(SamsungClient::hasToken(k.host, credentials, &defaults));
        ASSERT_TRUE(finish(r));
        EXPECT_EQ(*r->value, k.expected);
        // Looking for a token also clears the old setting, even an empty one, so the call is not a
        // pure read. The invalid host is left out of this check.
        if (k.legacy.isString() && isValidHost(k.host)) {
            EXPECT_FALSE(defaults.contains(SamsungClient::legacyKeyName(k.host)));
        }
    }
}
