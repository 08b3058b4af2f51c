#pragma once

#include "app/monitors/net/AsyncGate.h"
#include "app/monitors/net/CertificatePin.h"
#include "app/monitors/net/SharedAttempt.h"
#include "platform/Clock.h"
#include "platform/Credentials.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;
class QSslCertificate;

namespace kov {

class Defaults;

// One external input of an LG monitor as the monitor reports it.
struct WebOSInput {
    QString id;
    QString label; // the id when the monitor gives none
    std::optional<QString> appId;
    bool connected = false;
    bool operator==(const WebOSInput&) const = default;
};

// The client of one LG webOS monitor: a secure WebSocket to its SSAP endpoint, paired once
// through a prompt on the screen; the client key it hands out is kept in the secret store
// with the fingerprint of the certificate it was obtained over, and that certificate is
// checked on every later connection before the key is sent. Requests and answers are JSON
// text frames matched by id. Main thread only.
//
// A client must outlive the calls made on it: a call still waiting when the client is
// destroyed never completes.
class WebOSClient : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 3001;
    static constexpr qint64 maxMessageSize = 16 * 1024 * 1024;
    static constexpr qint64 registerTimeoutMs = 60000;
    static constexpr qint64 requestTimeoutMs = 10000;
    static constexpr qint64 alertTimeoutMs = 4000;
    // The TLS and WebSocket handshake together; the socket has no limit of its own.
    static constexpr qint64 handshakeTimeoutMs = 10000;
    // The kind under which the client key is kept in the secret store.
    static QString credentialKind() { return QStringLiteral("webos"); }
    // Where older versions kept the client key in clear; moved to the store on first use.
    static QString legacyKeyName(const QString& host) { return QStringLiteral("webos.clientKey.") + host; }

    struct Services {
        Clock* clock = nullptr;
        Defaults* defaults = nullptr;
        Credentials* credentials = nullptr;
    };

    // With the services of Platform::current().
    explicit WebOSClient(QString host, QObject* parent = nullptr);
    WebOSClient(QString host, Services services, quint16 port = defaultPort, QObject* parent = nullptr);
    ~WebOSClient() override;

    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isRegistered() const { return m_registered; }

    // Makes sure a registered connection exists; pairs (the monitor prompts) when no client
    // key is stored. Overlapping calls share one attempt.
    QCoro::Task<> connect();
    // Closes the connection (code 1001) and fails every waiting request with notConnected.
    void disconnect();
    // Sends "ssap://" + uri and returns the answer's payload (empty when it has none).
    QCoro::Task<QJsonObject> request(QString uri, qint64 timeoutMs = requestTimeoutMs,
                                     std::optional<QJsonObject> payload = std::nullopt);

    // Whether a client key is stored for host (after moving an old one from the defaults).
    static QCoro::Task<bool> hasClientKey(QString host);
    static QCoro::Task<bool> hasClientKey(QString host, Credentials& credentials, Defaults* defaults);
    // False when no secret store answers: a pairing then lasts for this session only.
    bool remembersPairing() const { return m_credentials->persistent(); }
    // The registration manifest. Only the unsigned form can be built: the signed block is
    // data issued by the monitor's maker that this program does not have, so signedForm
    // yields the unsigned manifest too.
    static QJsonObject manifest(bool signedForm = false);
    // Whether "webos.signedManifest" asked for the signed manifest (read once at construction).
    bool wantsSignedManifest() const { return m_useSignedManifest; }

    // Settings calls through an on-screen alert, one at a time per client, with one retry
    // after pressing ENTER when the alert request times out.
    QCoro::Task<> luna(QString uri, QJsonObject params);
    QCoro::Task<> setPicture(QString key, qint64 value);
    // Presses one remote key through the monitor's pointer-input socket.
    QCoro::Task<> sendButton(QString name);
    QCoro::Task<> toast(QString message);

    // The plain SSAP calls the backend uses.
    QCoro::Task<std::optional<qint64>> volume();
    QCoro::Task<> setVolume(qint64 value);
    QCoro::Task<QMap<QString, qint64>> pictureSettings(QStringList keys);
    QCoro::Task<QList<WebOSInput>> inputs();
    QCoro::Task<std::optional<QString>> foregroundAppId();
    QCoro::Task<> switchInput(QString id);

    // Answer parsing, exposed for tests.
    static std::optional<qint64> parseVolume(const QJsonObject& payload);
    static QMap<QString, qint64> parsePictureSettings(const QJsonObject& payload);
    static QList<WebOSInput> parseInputs(const QJsonObject& payload);
    // A JSON number that is a whole number within the 64-bit range.
    static std::optional<qint64> wholeNumber(const QJsonValue& value);
    // A pointer-socket address is used only as wss, without user info, on the host this
    // client talks to: the host it was given, or the address its connection reached.
    bool acceptsSocketPath(const QUrl& url) const;

private:
    // One waiting request: completed exactly once, by the answer, its time-out, a failed
    // send or a failure of the whole connection.
    struct Waiter {
        bool done = false;
        QJsonObject message;
        std::exception_ptr error;
        std::coroutine_handle<> handle;
        TimerHandle timer;
    };
    using WaiterPtr = std::shared_ptr<Waiter>;
    struct WaiterAwaiter;
    // What one socket learned about the peer's certificate.
    using Trust = CertificatePin;
    // One connection of the main socket.
    struct Link {
        quint64 generation = 0;
        std::optional<Credential> credential; // as read when the connection was opened
        std::shared_ptr<Trust> trust = std::make_shared<Trust>();
    };

    QCoro::Task<> attemptConnection();
    QCoro::Task<QJsonObject> send(QJsonObject message, QString id, qint64 timeoutMs);
    QCoro::Task<> lunaOnce(QString uri, QJsonObject params);
    static QCoro::Task<> releaseGateLater(QPointer<WebOSClient> self, Clock* clock);
    static QCoro::Task<> closeAlertQuietly(QPointer<WebOSClient> self, QJsonValue alertId);
    void handle(const QJsonObject& message);
    void failAll(std::exception_ptr error);
    void closeConnection(std::exception_ptr error);

    static void complete(const WaiterPtr& waiter, QJsonObject message);
    static void fail(const WaiterPtr& waiter, std::exception_ptr error);
    bool takePending(const QString& id, const WaiterPtr& waiter);

    // The main socket's events; frames and failures of a replaced socket are dropped.
    void wire(QWebSocket* socket, quint64 generation);
    void onFrame(quint64 generation, const QByteArray& bytes);
    void onConnected(quint64 generation);
    void onFailure(quint64 generation, std::exception_ptr error);
    static std::exception_ptr socketError(QWebSocket* socket);
    static void abortLater(QWebSocket* socket);

    QString m_host;
    quint16 m_port;
    Clock* m_clock;
    Defaults* m_defaults;
    Credentials* m_credentials;
    std::unique_ptr<Credentials> m_ownCredentials; // session-only stand-in when the platform has none

    QPointer<QWebSocket> m_socket;
    quint64 m_generation = 0;
    std::map<QString, WaiterPtr> m_pending;
    qint64 m_counter = 0;
    bool m_registered = false;
    bool m_useSignedManifest = false;
    AsyncGate m_lunaGate;

    // The pointer sockets of key presses under way, and the wait for each one's opening.
    struct PointerSocket {
        QPointer<QWebSocket> socket;
        std::weak_ptr<Waiter> opening;
    };
    std::vector<PointerSocket> m_pointerSockets;
    SharedAttempt m_attempt; // the connection attempt under way
    WaiterPtr m_opening; // the opening of the current connection
    std::shared_ptr<Link> m_link;
};

} // namespace kov
