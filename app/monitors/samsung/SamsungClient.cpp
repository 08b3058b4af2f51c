#include "app/monitors/samsung/SamsungClient.h"

#include "app/core/DecimalInteger.h"
#include "app/core/HostName.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/monitors/net/WebOSError.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace kov {

namespace {

const QString kRemotePath = QStringLiteral("/api/v2/channels/samsung.remote.control");

// A reply that came back with an HTTP status is the screen's answer whatever the status;
// only failures below HTTP (connection, proxy, broken protocol) fail the action.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code != 0 && (code < 200 || (code >= 300 && code < 400));
}

} // namespace

// ---- waiting -------------------------------------------------------------

struct SamsungClient::OpeningAwaiter {
    OpeningPtr opening;
    bool await_ready() const noexcept { return opening->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { opening->handle = h; }
    std::optional<QString> await_resume() const
    {
        if (opening->error)
            std::rethrow_exception(opening->error);
        return opening->token;
    }
};

void SamsungClient::complete(const OpeningPtr& opening, std::optional<QString> token)
{
    if (!opening || opening->done)
        return;
    opening->done = true;
    opening->token = std::move(token);
    opening->handshakeTimer.reset();
    opening->deadline.reset();
    if (auto h = std::exchange(opening->handle, {}))
        h.resume();
}

void SamsungClient::fail(const OpeningPtr& opening, std::exception_ptr error)
{
    if (!opening || opening->done)
        return;
    opening->done = true;
    opening->error = std::move(error);
    opening->handshakeTimer.reset();
    opening->deadline.reset();
    if (auto h = std::exchange(opening->handle, {}))
        h.resume();
}

// ---- construction ----------------------------------------------------------

SamsungClient::SamsungClient(QString host, QObject* parent)
    : SamsungClient(std::move(host),
                    Services{Platform::current().clock, Platform::current().defaults, Platform::current().credentials},
                    Endpoints{}, parent)
{
}

SamsungClient::SamsungClient(QString host, Services services, Endpoints endpoints, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_endpoints(std::move(endpoints))
    , m_clock(services.clock)
    , m_defaults(services.defaults)
    , m_credentials(services.credentials)
{
    Q_ASSERT(m_clock);
    if (!m_credentials) {
        m_ownCredentials = makeSessionCredentials();
        m_credentials = m_ownCredentials.get();
    }
    // No cache and no cookies kept beyond this object; straight to the screen, as a proxy
    // could not reach it on the local network and must not see the requests.
    m_network = new QNetworkAccessManager(nullptr); // no parent: see the destructor
    m_network->setProxy(QNetworkProxy::NoProxy);
}

SamsungClient::~SamsungClient()
{
    ++m_generation;
    if (m_opening) {
        m_opening->handshakeTimer.reset();
        m_opening->deadline.reset();
    }
    // The client may be going away inside one of its socket's or replies' own signals (the
    // last call waiting on it ended there): neither is its child, both are let go a turn
    // later, and nothing of them resumes a call of this client any more.
    closeSocketGoingAway(m_socket, this);
    if (m_network) {
        for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
            reply->disconnect();
        m_network->deleteLater();
    }
}

const QList<SamsungClient::InputKey>& SamsungClient::inputKeys()
{
    static const QList<InputKey> keys{
        {QStringLiteral("KEY_HDMI1"), QStringLiteral("HDMI 1")},
        {QStringLiteral("KEY_HDMI2"), QStringLiteral("HDMI 2")},
        {QStringLiteral("KEY_HDMI3"), QStringLiteral("HDMI 3")},
        {QStringLiteral("KEY_HDMI"), L10n::text(QStringLiteral("Next HDMI"))},
        {QStringLiteral("KEY_SOURCE"), L10n::text(QStringLiteral("Source menu"))},
    };
    return keys;
}

bool SamsungClient::isConnected() const
{
    return m_connected && isOpen();
}

bool SamsungClient::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// ---- wire formats ----------------------------------------------------------

std::optional<QUrl> SamsungClient::remoteAddress(const QString& host, quint16 port, const QString& token)
{
    if (!isValidHost(host))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(host); // brackets an IPv6 literal
    url.setPort(port);
    url.setPath(kRemotePath);
    QString query = QStringLiteral("name=") + QString::fromLatin1(appName().toUtf8().toBase64());
    // A token is plain letters and digits, which pass unchanged; anything else in a stored
    // value is encoded, so it cannot add parameters or change the address.
    if (!token.isEmpty())
        query += QStringLiteral("&token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QByteArray SamsungClient::keyMessage(const QString& key)
{
    QJsonObject params;
    params.insert(QStringLiteral("Cmd"), QStringLiteral("Click"));
    params.insert(QStringLiteral("DataOfCmd"), key);
    params.insert(QStringLiteral("Option"), QStringLiteral("false"));
    params.insert(QStringLiteral("TypeOfRemote"), QStringLiteral("SendRemoteKey"));
    QJsonObject message;
    message.insert(QStringLiteral("method"), QStringLiteral("ms.remote.control"));
    message.insert(QStringLiteral("params"), params);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray SamsungClient::soapBody(const QString& action, const QString& arguments)
{
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                        " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                                        "<s:Body>")
        + QStringLiteral("<u:") + action + QStringLiteral(" xmlns:u=\"") + renderingServiceType() + QStringLiteral("\">")
        + QStringLiteral("<InstanceID>0</InstanceID><Channel>Master</Channel>") + arguments + QStringLiteral("</u:")
        + action + QStringLiteral("></s:Body></s:Envelope>");
    return text.toUtf8();
}

QByteArray SamsungClient::soapAction(const QString& action)
{
    return (QStringLiteral("\"") + renderingServiceType() + QLatin1Char('#') + action + QStringLiteral("\"")).toUtf8();
}

std::optional<qint64> SamsungClient::parseCurrentVolume(const QString& reply)
{
    static const QString open = QStringLiteral("<CurrentVolume>");
    static const QString close = QStringLiteral("</CurrentVolume>");
    const qsizetype start = reply.indexOf(open);
    const qsizetype end = reply.indexOf(close);
    if (start < 0 || end < 0)
        return std::nullopt;
    const qsizetype from = start + open.size();
    if (end < from)
        return std::nullopt;
    return decimalInteger(QStringView(reply).mid(from, end - from));
}

// ---- the remote-control channel --------------------------------------------

QCoro::Task<> SamsungClient::connect()
{
    if (isConnected())
        co_return;
    // One attempt at a time: a second one would drop the first one's socket (and the
    // screen would prompt twice).
    QCoro::Task<> attempt = m_attempt.run([this] { return attemptConnection(); });
    co_await attempt;
}

void SamsungClient::closeSocket()
{
    ++m_generation;
    m_connected = false;
    m_pin.reset();
    m_sentToken.clear();
    OpeningPtr opening = std::exchange(m_opening, nullptr);
    QPointer<QWebSocket> socket = std::exchange(m_socket, nullptr);
    closeSocketGoingAway(socket, this);
    fail(opening, std::make_exception_ptr(WebOSError::notConnected()));
}

QCoro::Task<> SamsungClient::attemptConnection()
{
    closeSocket();
    const quint64 generation = m_generation;
    auto gone = [this, generation] { return generation != m_generation; };

    if (!isValidHost(m_host))
        throw WebOSError::notConnected();
    const std::optional<Credential> credential = co_await readMovingLegacy(
        *m_credentials, m_defaults, legacyKeyName(m_host), credentialKind(), m_host);
    if (gone())
        throw WebOSError::notConnected();
    const QString token = credential ? credential->secret : QString();
    const std::optional<QUrl> url = remoteAddress(m_host, m_endpoints.remotePort, token);
    if (!url)
        throw WebOSError::notConnected();

    auto pin = std::make_shared<CertificatePin>();
    if (credential)
        pin->expected = credential->fingerprint;
    m_pin = pin;
    m_sentToken = token;

    // No parent: deleting the client must never delete the socket at once (see the destructor).
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Every certificate goes through the pin inside the handshake: the token is in the
    // upgrade request, which the socket sends as soon as the handshake is through.
    socket->setSslConfiguration(CertificatePin::handshakeCheckedConfiguration());
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageSize));
    m_socket = socket;
    wire(socket, generation);

    auto opening = std::make_shared<Opening>();
    m_opening = opening;
    std::weak_ptr<Opening> weak = opening;
    opening->handshakeTimer = m_clock->singleShot(handshakeTimeoutMs, [this, generation, weak] {
        auto o = weak.lock();
        if (!o || o->done || generation != m_generation)
            return;
        abortSocketLater(m_socket);
        fail(o, std::make_exception_ptr(ConnectionError(L10n::text(QStringLiteral("Timeout")))));
    });
    socket->open(*url);
    // The whole wait for the screen's answer, cut when it runs out even while nothing
    // arrives (a screen that stays silent would otherwise hold the call for good).
    opening->deadline = m_clock->singleShot(connectTimeoutMs, [this, generation, weak] {
        auto o = weak.lock();
        if (!o || o->done || generation != m_generation)
            return;
        abortSocketLater(m_socket);
        fail(o, std::make_exception_ptr(WebOSError::timeout()));
    });

    std::exception_ptr error;
    std::optional<QString> handedOut;
    OpeningAwaiter opened{opening};
    try {
        handedOut = co_await opened;
    } catch (...) {
        error = std::current_exception();
    }
    if (m_opening == opening)
        m_opening.reset();
    if (error) {
        qCDebug(lcSamsung) << m_host << "connection failed:" << describeException(error);
        if (!gone())
            closeSocket();
        if (pin->rejected) {
            // Another certificate than the paired one: the token was not sent to it, and the
            // next connection pairs anew (the screen prompts again).
            co_await m_credentials->remove(credentialKind(), m_host);
            throw ConnectionError::certificateChanged();
        }
        std::rethrow_exception(error);
    }
    if (gone())
        throw WebOSError::notConnected();

    std::optional<Credential> store;
    if (handedOut && !handedOut->isEmpty()) {
        Credential fresh;
        fresh.secret = *handedOut;
        fresh.fingerprint = pin->seen;
        store = fresh;
    } else if (credential && !credential->secret.isEmpty() && credential->fingerprint.isEmpty()) {
        // A token moved from the old settings learns the certificate it is used with.
        Credential learned;
        learned.secret = credential->secret;
        learned.fingerprint = pin->seen;
        store = learned;
    }
    if (store && store != credential) {
        const Credential named = *store;
        co_await m_credentials->write(credentialKind(), m_host, named);
        if (gone())
            throw WebOSError::notConnected();
    }
    m_connected = true;
}

void SamsungClient::wire(QWebSocket* socket, quint64 generation)
{
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, generation](const QString& text) { onText(generation, text); });
    QObject::connect(socket, &QWebSocket::connected, this, [this, generation] { onConnected(generation); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, generation](QAbstractSocket::SocketError error) { onFailure(generation, error); });
    // A refused or reset connection is reported as "disconnected" first and its error just
    // after; a turn later the error is known.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { onFailure(generation, QAbstractSocket::UnknownSocketError); },
            Qt::QueuedConnection);
    });
    std::shared_ptr<CertificatePin> pin = m_pin;
    QPointer<QWebSocket> guard(socket);
    QObject::connect(socket, &QWebSocket::sslErrors, this, [this, generation, guard, pin](const QList<QSslError>& errors) {
        if (generation != m_generation || !guard)
            return;
        pin->answerSslErrors(guard, errors);
    });
}

void SamsungClient::onText(quint64 generation, const QString& text)
{
    // Read only while waiting for the connect event; later messages are not needed.
    if (generation != m_generation || !m_opening)
        return;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject message = doc.object();
    const QJsonValue event = message.value(QStringLiteral("event"));
    if (!event.isString())
        return;
    const QString name = event.toString();
    if (name == QLatin1String("ms.channel.connect")) {
        std::optional<QString> token;
        const QJsonValue data = message.value(QStringLiteral("data"));
        if (data.isObject()) {
            const QJsonValue t = data.toObject().value(QStringLiteral("token"));
            if (t.isString())
                token = t.toString();
        }
        complete(std::exchange(m_opening, nullptr), std::move(token));
        return;
    }
    if (name == QLatin1String("ms.channel.unauthorized") || name == QLatin1String("ms.channel.timeOut"))
        fail(std::exchange(m_opening, nullptr), std::make_exception_ptr(WebOSError::pairingRejected(name)));
}

void SamsungClient::onConnected(quint64 generation)
{
    if (generation != m_generation || !m_opening || !m_pin || !m_socket)
        return;
    m_opening->handshakeTimer.reset();
    // The pin was settled in the handshake; this confirms the connection kept that certificate.
    if (!m_pin->acceptPeer(m_socket)) {
        abortSocketLater(m_socket);
        fail(std::exchange(m_opening, nullptr),
             std::make_exception_ptr(ConnectionError(QSslError(QSslError::CertificateUntrusted).errorString())));
    }
}

void SamsungClient::onFailure(quint64 generation, QAbstractSocket::SocketError error)
{
    if (generation != m_generation || !m_opening)
        return;
    fail(std::exchange(m_opening, nullptr), socketError(m_socket, error));
}

std::exception_ptr SamsungClient::socketError(QWebSocket* socket, QAbstractSocket::SocketError reported) const
{
    // A refused upgrade is reported through the signal only; the socket keeps no code for it.
    const bool failed = reported != QAbstractSocket::UnknownSocketError
        || (socket && socket->error() != QAbstractSocket::UnknownSocketError);
    if (!socket || !failed || socket->errorString().isEmpty())
        return std::make_exception_ptr(WebOSError::notConnected());
    QString text = socket->errorString();
    if (!m_sentToken.isEmpty()) {
        const QString hidden = QStringLiteral("…");
        text.replace(m_sentToken, hidden);
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(m_sentToken)), hidden);
    }
    return std::make_exception_ptr(ConnectionError(text));
}

QCoro::Task<> SamsungClient::sendKey(QString key)
{
    co_await connect();
    const QByteArray message = keyMessage(key);
    QPointer<QWebSocket> socket = m_socket;
    if (!isConnected()) {
        m_connected = false;
        throw WebOSError::notConnected();
    }
    if (socket->sendTextMessage(QString::fromUtf8(message)) != message.size()) {
        m_connected = false;
        std::rethrow_exception(socketError(socket, QAbstractSocket::UnknownSocketError));
    }
}

QCoro::Task<bool> SamsungClient::hasToken(QString host)
{
    Platform& p = Platform::current();
    if (!p.credentials)
        co_return false;
    co_return co_await hasToken(host, *p.credentials, p.defaults);
}

QCoro::Task<bool> SamsungClient::hasToken(QString host, Credentials& credentials, Defaults* defaults)
{
    if (!isValidHost(host))
        co_return false;
    co_return co_await hasStoredSecret(credentials, defaults, legacyKeyName(host), credentialKind(), host);
}

// ---- RenderingControl ------------------------------------------------------

QCoro::Task<QString> SamsungClient::soap(QString action, QString arguments)
{
    // One action at a time, in the order asked: two volume writes cannot overtake each other.
    co_await m_soapGate.wait();
    std::exception_ptr error;
    QString reply;
    try {
        reply = co_await soapUnlocked(action, arguments);
    } catch (...) {
        error = std::current_exception();
    }
    m_soapGate.signal();
    if (error)
        std::rethrow_exception(error);
    co_return reply;
}

QCoro::Task<QString> SamsungClient::soapUnlocked(QString action, QString arguments)
{
    if (!isValidHost(m_host))
        throw WebOSError::notConnected();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_endpoints.renderingPort);
    url.setPath(m_endpoints.renderingPath);
    if (!url.isValid())
        throw WebOSError::notConnected();

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), soapContentType());
    request.setRawHeader(QByteArrayLiteral("SOAPACTION"), soapAction(action));
    // The answer must come from the screen itself, not from wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = m_network->post(request, soapBody(action, arguments));
    reply->setReadBufferSize(maxSoapReplyBytes + 1);

    struct State {
        QByteArray body;
        bool timedOut = false;
        bool tooLarge = false;
    };
    auto state = std::make_shared<State>();
    auto stop = [reply] {
        // Queued: never from inside the reply's own signal.
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto take = [reply, state, stop] {
        if (!reply || state->tooLarge || state->timedOut)
            return;
        state->body.append(reply->readAll());
        if (state->body.size() > maxSoapReplyBytes) {
            state->tooLarge = true;
            stop();
        }
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    TimerHandle timer = m_clock->singleShot(soapTimeoutMs, [state, stop] {
        if (state->tooLarge)
            return;
        state->timedOut = true;
        stop();
    });

    co_await reply.data();
    timer.reset();
    if (!reply)
        throw WebOSError::notConnected();
    reply->deleteLater();
    if (state->timedOut)
        throw WebOSError::timeout();
    take();
    if (state->tooLarge)
        throw WebOSError::badResponse();
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (isTransportFailure(reply->error()) || (reply->error() != QNetworkReply::NoError && !answered))
        throw ConnectionError(reply->errorString());
    co_return QString::fromUtf8(state->body);
}

QCoro::Task<std::optional<qint64>> SamsungClient::volume()
{
    const QString reply = co_await soap(QStringLiteral("GetVolume"), QString());
    co_return parseCurrentVolume(reply);
}

QCoro::Task<> SamsungClient::setVolume(qint64 value)
{
    const qint64 clamped = std::clamp<qint64>(value, 0, 100);
    co_await soap(QStringLiteral("SetVolume"),
                  QStringLiteral("<DesiredVolume>") + QString::number(clamped) + QStringLiteral("</DesiredVolume>"));
}

} // namespace kov
