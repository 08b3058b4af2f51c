// A monitor that presents another certificate than the one it was paired over: the failure
// says so, and that the monitor will ask to be paired again, rather than the TLS layer's
// words about a self-signed certificate.

#include "monitors/samsung/SamsungTestSupport.h"

#include "app/core/Localization.h"

using namespace kov;
using namespace kov::test;

namespace {

QString changedText()
{
    return L10n::text(
        QStringLiteral("The monitor's certificate has changed since pairing; the monitor will ask to pair again."));
}

} // namespace

TEST(ChangedCertificate, WebOSConnectionAndPointerSocketSayWhatHappened)
{
    for (bool pointerSocket : {false, true}) {
        SCOPED_TRACE(pointerSocket ? "pointerSocket" : "mainConnection");
        WebOSRig rig;
        std::shared_ptr<Outcome<void>> c;
        std::unique_ptr<FakeWebOSTv> other;
        if (pointerSocket) {
            // Paired over the main connection; the pointer socket presents another certificate.
            rig.pair();
            other = std::make_unique<FakeWebOSTv>(TestCertificate::make(QStringLiteral("Somebody else")));
            ASSERT_TRUE(other->listen());
            rig.tv.socketPath = QStringLiteral("wss://127.0.0.1:%1/resources/x/netinput.pointer.sock").arg(other->port());
            c = start(rig.client->sendButton(QStringLiteral("ENTER")));
        } else {
            rig.credentials.write(WebOSClient::credentialKind(), QStringLiteral("127.0.0.1"),
                                  Credential{QStringLiteral("key"), rig.tv.certificate().fingerprint()});
            rig.tv.setCertificate(TestCertificate::make(QStringLiteral("Somebody else")));
            c = start(rig.client->connect());
        }
        ASSERT_TRUE(finish(c));
        EXPECT_TRUE(c->connectionError());
        EXPECT_EQ(c->description(), changedText());
        EXPECT_FALSE(rig.stored());
    }
}

TEST(ChangedCertificate, SamsungConnectionSaysWhatHappened)
{
    SamsungRig rig;
    rig.store(Credential{QStringLiteral("13572468"), rig.tv.certificate().fingerprint()});
    rig.tv.setCertificate(TestCertificate::make(QStringLiteral("Somebody else")));
    auto c = rig.run(rig.client->connect());
    EXPECT_TRUE(c->connectionError());
    EXPECT_EQ(c->description(), changedText());
    EXPECT_FALSE(rig.stored());
}
