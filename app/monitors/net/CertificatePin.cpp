#include "app/monitors/net/CertificatePin.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

namespace kov {

namespace {
// How long a socket being let go may take to finish its closing handshake.
constexpr int kCloseGraceMs = 3000;
} // namespace

QByteArray CertificatePin::fingerprint(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return {};
    return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
}

bool CertificatePin::isTrustError(QSslError::SslError error)
{
    switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
    case QSslError::HostNameMismatch:
    case QSslError::CertificateNotYetValid:
    case QSslError::CertificateExpired:
        return true;
    default:
        return false;
    }
}

void CertificatePin::answerSslErrors(QWebSocket* socket, const QList<QSslError>& errors)
{
    // The leaf certificate, from the TLS socket inside the WebSocket while the handshake waits.
    QSslCertificate leaf;
    if (auto* tls = socket->findChild<QSslSocket*>())
        leaf = tls->peerCertificate();
    if (leaf.isNull() && !errors.isEmpty())
        leaf = errors.first().certificate();
    const QByteArray presented = fingerprint(leaf);
    for (const QSslError& e : errors) {
        if (!isTrustError(e.error()))
            return; // not ignored: the handshake fails
    }
    if (presented.isEmpty())
        return;
    if (!expected.isEmpty() && presented != expected) {
        rejected = true;
        abortSocketLater(socket);
        return;
    }
    seen = presented;
    socket->ignoreSslErrors();
}

bool CertificatePin::acceptPeer(QWebSocket* socket)
{
    // Also covers a certificate that raised no errors at all.
    const QByteArray presented = fingerprint(socket->sslConfiguration().peerCertificate());
    if (presented.isEmpty())
        return false;
    if (!expected.isEmpty() && presented != expected) {
        rejected = true;
        return false;
    }
    // The certificate the errors were answered for must be the one the connection ended up with.
    if (!seen.isEmpty() && presented != seen)
        return false;
    seen = presented;
    return true;
}

QSslConfiguration CertificatePin::handshakeCheckedConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // An explicit empty list also stops the system authorities from being loaded on demand.
    config.setCaCertificates({});
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

void abortSocketLater(QWebSocket* socket)
{
    if (!socket)
        return;
    QPointer<QWebSocket> guard(socket);
    QMetaObject::invokeMethod(
        socket, [guard] {
            if (guard)
                guard->abort();
        },
        Qt::QueuedConnection);
}

void closeSocketGoingAway(QWebSocket* socket, const QObject* owner)
{
    QPointer<QWebSocket> guard(socket);
    if (!guard)
        return;
    guard->disconnect(owner);
    // The owner may be letting go from inside one of the socket's own signals, or be going
    // away itself: the socket is closed on the next turn of the loop, deleted once closed,
    // and cut off when the peer does not finish the closing in time.
    QMetaObject::invokeMethod(
        guard,
        [guard] {
            if (!guard)
                return;
            QObject::connect(guard, &QWebSocket::disconnected, guard, &QObject::deleteLater);
            if (guard->state() == QAbstractSocket::ConnectedState) {
                guard->close(QWebSocketProtocol::CloseCodeGoingAway, QString());
                QTimer::singleShot(kCloseGraceMs, guard, [guard] {
                    if (!guard)
                        return;
                    guard->abort();
                    guard->deleteLater();
                });
            } else {
                guard->abort();
            }
            if (guard && guard->state() == QAbstractSocket::UnconnectedState)
                guard->deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace kov
