#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>

class QObject;
class QSslCertificate;
class QWebSocket;

namespace kov {

// What one TLS connection to a network monitor learned about the certificate it presented,
// held against the fingerprint pinned when the monitor was paired. A monitor's certificate
// is its own (self-signed, not naming the address): the pin stands in for the authority
// and name checks, and without a pin the first certificate seen is trusted.
struct CertificatePin {
    QByteArray expected;   // the pinned SHA-256 fingerprint; empty on a first pairing
    QByteArray seen;       // the fingerprint of the certificate the peer presented
    bool rejected = false; // the peer presented another certificate than the pinned one

    // SHA-256 of the certificate's DER encoding; empty for a null certificate.
    static QByteArray fingerprint(const QSslCertificate& certificate);
    // Errors that only say what a monitor's own certificate always shows (no known issuer,
    // another name, outside its dates). Anything else, such as a bad signature, fails.
    static bool isTrustError(QSslError::SslError error);

    // The answer to the socket's sslErrors: ignores them only for an acceptable certificate
    // that matches the pin (or for any certificate without a pin, which is then remembered).
    // Errors left unanswered end the handshake.
    void answerSslErrors(QWebSocket* socket, const QList<QSslError>& errors);
    // Once connected: the certificate the connection ended up with is the one accepted.
    bool acceptPeer(QWebSocket* socket);

    // A client configuration that trusts no authority at all, so that every certificate
    // reaches answerSslErrors and the pin is decided inside the TLS handshake, before the
    // socket writes a byte of its own (a WebSocket's upgrade request goes out right after).
    static QSslConfiguration handshakeCheckedConfiguration();
};

// Aborts the socket on the next turn of the loop, not from inside its own signal.
void abortSocketLater(QWebSocket* socket);
// Lets go of a socket: cuts its connections to owner at once; on the next turn of the loop
// closes it with "going away" when open (else aborts it) and deletes it once it is closed.
// Safe from inside any of the socket's own signals, and while the owner is being destroyed,
// as long as the socket is not the owner's child (a child would be deleted with it at once).
void closeSocketGoingAway(QWebSocket* socket, const QObject* owner);

} // namespace kov
