// A monitor's own certificate is self-signed, and the pin stands in for the authority only:
// every other fault of a certificate still ends the handshake, for both kinds of network monitor.

#include "app/monitors/net/CertificatePin.h"
#include "monitors/samsung/SamsungTestSupport.h"

#include <QWebSocket>

using namespace kov;
using namespace kov::test;

namespace {

struct TrustCase {
    const char* name;
    QList<QSslError::SslError> errors; // besides the certificate being self-signed
    bool accepted;
};

const TrustCase trustCases[] = {
    {"selfSigned", {}, true},
    {"selfSignedAndRevoked", {QSslError::CertificateRevoked}, false},
    {"selfSignedAndWrongPurpose", {QSslError::InvalidPurpose}, false},
};

} // namespace

// The answer to the handshake's errors, as both clients give it, with and without a pin.
TEST(CertificateTrust, ThePinOverridesOnlyTrustErrors)
{
    const TestCertificate certificate = TestCertificate::make();
    for (const TrustCase& c : trustCases) {
        for (bool pinned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pinned ? " pinned" : " first pairing"));
            QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, certificate.certificate)};
            for (QSslError::SslError e : c.errors)
                errors << QSslError(e, certificate.certificate);
            CertificatePin pin;
            if (pinned)
                pin.expected = certificate.fingerprint();
            QWebSocket socket;
            pin.answerSslErrors(&socket, errors);
            EXPECT_EQ(!pin.seen.isEmpty(), c.accepted);
            EXPECT_FALSE(pin.rejected);
        }
    }
}

// A real handshake with a certificate that may only identify a client: the purpose check
// fails beside the self-signed one, and neither client connects or sends its secret.
TEST(CertificateTrust, WrongPurposeEndsBothClientsHandshakes)
{
    const TestCertificate clientOnly = TestCertificate::make(QStringLiteral("TV"), TestCertificate::Purpose::ClientOnly);
    ASSERT_FALSE(clientOnly.certificate.isNull());
    for (bool wrongPurpose : {false, true}) {
        SCOPED_TRACE(wrongPurpose ? "wrongPurpose" : "selfSigned");
        {
            WebOSRig rig;
            if (wrongPurpose)
                rig.tv.setCertificate(clientOnly);
            auto c = start(rig.client->connect());
            ASSERT_TRUE(finish(c));
            EXPECT_EQ(c->succeeded(), !wrongPurpose) << c->description().toStdString();
            EXPECT_EQ(rig.tv.registrations() > 0, !wrongPurpose);
        }
        {
            SamsungRig rig;
            rig.tv.pairing = FakeSamsungTv::Pairing::Accept;
            if (wrongPurpose)
                rig.tv.setCertificate(clientOnly);
            auto c = rig.run(rig.client->connect());
            EXPECT_EQ(c->succeeded(), !wrongPurpose) << c->description().toStdString();
            EXPECT_EQ(rig.tv.connections > 0, !wrongPurpose);
        }
    }
}
