#pragma once

#include "app/monitors/net/AsyncGate.h"
#include "app/monitors/net/CertificatePin.h"
#include "app/monitors/net/SharedAttempt.h"
#include "platform/Clock.h"
#include "platform/Credentials.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

namespace kov {

class Defaults;

// Where a Samsung screen listens; fixed for real screens, moved by tests.
struct SamsungEndpoints {
    quint16 remotePort = 8002;                                   // the remote-control WebSocket
    quint16 renderingPort = 9197;                                // UPnP RenderingControl
    QString renderingPath = QStringLiteral("/upnp/control/RenderingControl1");
};

// The client of one Samsung Tizen screen. Two channels: the remote-control WebSocket
// (wss, port 8002), which pairs once through a prompt on the screen and then carries key
// presses, and UPnP RenderingControl over plain HTTP (port 9197) for the volume, which
// needs no pairing. The token the screen hands out is kept in the secret store with the
// fingerprint of the certificate it was obtained over; because the token travels in the
// upgrade address, that certificate is checked inside the TLS handshake, before the
// address is sent. Main thread only.
//
// A client must outlive the calls made on it: a call still waiting when the client is
// destroyed never completes.
class SamsungClient : public QObject {
    Q_OBJECT
public:
    // From opening the channel to the screen's connect event (the user may be at the prompt).
    static constexpr qint64 connectTimeoutMs = 30000;
    // The client's request time-out, for the TLS and WebSocket handshake (the socket has no
    // limit of its own); the screen's answer after it has the connect deadline.
    static constexpr qint64 handshakeTimeoutMs = 8000;
    static constexpr qint64 soapTimeoutMs = 60000;
    // A RenderingControl answer is a few hundred bytes; anything this large is not one.
    static constexpr qint64 maxSoapReplyBytes = 256 * 1024;
    static constexpr qint64 maxMessageSize = 1024 * 1024;

    // The kind under which the token is kept in the secret store.
    static QString credentialKind() { return QStringLiteral("samsung"); }
    // Where older versions kept the token in clear; moved to the store on first use.
    static QString legacyKeyName(const QString& host) { return QStringLiteral("samsung.token.") + host; }
    // The name the screen shows in its prompt and its list of devices.
    static QString appName() { return QStringLiteral("Kovantri"); }
    static QString renderingServiceType() { return QStringLiteral("urn:schemas-upnp-org:service:RenderingControl:1"); }

    struct Services {
        Clock* clock = nullptr;
        Defaults* defaults = nullptr;
        Credentials* credentials = nullptr;
    };
    using Endpoints = SamsungEndpoints;

    // One remote key that selects an input.
    struct InputKey {
        QString key;
        QString label;
        bool operator==(const InputKey&) const = default;
    };
    // Built once on first use; the labels stay as they were then for the whole run.
    static const QList<InputKey>& inputKeys();

    // With the services of Platform::current().
    explicit SamsungClient(QString host, QObject* parent = nullptr);
    SamsungClient(QString host, Services services, Endpoints endpoints = {}, QObject* parent = nullptr);
    ~SamsungClient() override;

    const QString& host() const { return m_host; }
    // The screen sent its connect event on the current socket, and that socket is still open.
    bool isConnected() const;
    // The channel's socket is open (its handshakes are through), answered or not.
    bool isOpen() const;

    // Opens the remote-control channel and waits for the screen's connect event (pairing
    // when no token is stored); nothing when the channel is up. Overlapping calls share
    // one attempt. Throws WebOSError or ConnectionError.
    QCoro::Task<> connect();
    // Connects if needed and sends one key press.
    QCoro::Task<> sendKey(QString key);
    // The screen's volume; none when the answer holds no readable value.
    QCoro::Task<std::optional<qint64>> volume();
    // Clamped to 0...100.
    QCoro::Task<> setVolume(qint64 value);

    // Whether a token is stored for host (after moving an old one from the defaults).
    static QCoro::Task<bool> hasToken(QString host);
    static QCoro::Task<bool> hasToken(QString host, Credentials& credentials, Defaults* defaults);
    // False when no secret store answers: a pairing then lasts for this session only.
    bool remembersPairing() const { return m_credentials->persistent(); }

    // The wire formats, exposed for tests.
    // The remote-control address; none for a host that is not an IP literal or DNS name.
    static std::optional<QUrl> remoteAddress(const QString& host, quint16 port, const QString& token = {});
    static QByteArray keyMessage(const QString& key);
    static QByteArray soapBody(const QString& action, const QString& arguments);
    // The SOAPACTION header's value, quotes included.
    static QByteArray soapAction(const QString& action);
    static QByteArray soapContentType() { return QByteArrayLiteral("text/xml; charset=\"utf-8\""); }
    static std::optional<qint64> parseCurrentVolume(const QString& reply);

private:
    // The wait for one socket's connect event: completed exactly once, by the event, a
    // refusal, a failure of the socket or a time-out.
    struct Opening {
        bool done = false;
        std::exception_ptr error;
        std::optional<QString> token; // handed out with the connect event
        std::coroutine_handle<> handle;
        TimerHandle handshakeTimer;
        TimerHandle deadline;
    };
    using OpeningPtr = std::shared_ptr<Opening>;
    struct OpeningAwaiter;

    QCoro::Task<> attemptConnection();
    QCoro::Task<QString> soap(QString action, QString arguments);
    QCoro::Task<QString> soapUnlocked(QString action, QString arguments);

    void wire(QWebSocket* socket, quint64 generation);
    void onText(quint64 generation, const QString& text);
    void onConnected(quint64 generation);
    void onFailure(quint64 generation, QAbstractSocket::SocketError error);
    void closeSocket();
    static void complete(const OpeningPtr& opening, std::optional<QString> token);
    static void fail(const OpeningPtr& opening, std::exception_ptr error);
    // The socket's own error as a ConnectionError, with the token cut out of its text.
    std::exception_ptr socketError(QWebSocket* socket, QAbstractSocket::SocketError reported) const;

    QString m_host;
    Endpoints m_endpoints;
    Clock* m_clock;
    Defaults* m_defaults;
    Credentials* m_credentials;
    std::unique_ptr<Credentials> m_ownCredentials; // session-only stand-in when the platform has none
    QNetworkAccessManager* m_network = nullptr;

    QPointer<QWebSocket> m_socket;
    quint64 m_generation = 0;
    bool m_connected = false;
    OpeningPtr m_opening;
    std::shared_ptr<CertificatePin> m_pin;
    QString m_sentToken; // in the current socket's address; kept out of every error text
    SharedAttempt m_attempt; // the connection attempt under way
    AsyncGate m_soapGate;
};

} // namespace kov
