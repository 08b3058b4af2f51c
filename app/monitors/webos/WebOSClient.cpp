/*
 * Talks to one webOS monitor with JSON messages over a secure WebSocket, and opens a short-lived
 * second socket for button presses. A request first makes sure the connection is registered, then
 * stores a waiter under its message id and suspends; the frame carrying that id, a socket failure
 * or a timer ends the waiter and resumes the coroutine on the spot. A generation number, raised
 * whenever the connection is closed, lets signals, timers and resumed coroutines see that they
 * belong to an abandoned connection. The client key is stored with the certificate fingerprint it
 * was obtained over, and registration is sent after the certificate has been accepted. Picture
 * settings take a detour: they are attached to an on-screen alert that is closed again, one at a
 * time behind a gate.
 */
#include "app/monitors/webos/WebOSClient.h"

#include "app/core/Async.h"
#include "app/core/DecimalInteger.h"
#include "app/core/HostName.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/monitors/net/WebOSError.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"

#include <algorithm>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QWebSocket>

#include <cmath>

namespace kov {

namespace {

// Fixed, unlike the counted "req_" ids, so that handle() can recognise answers to the
// registration.
const QString kRegisterId = QStringLiteral("register_0");

// The registration manifest, unsigned form.
constexpr char kManifest[] = R"({
  "appVersion": "1.1",
  "manifestVersion": 1,
  "deviceName": "Kovantri",
  "permissions": [
    "LAUNCH", "LAUNCH_WEBAPP", "APP_TO_APP", "CLOSE", "TEST_OPEN", "TEST_PROTECTED",
    "CONTROL_AUDIO", "CONTROL_DISPLAY", "CONTROL_INPUT_JOYSTICK", "CONTROL_INPUT_MEDIA_RECORDING",
    "CONTROL_INPUT_MEDIA_PLAYBACK", "CONTROL_INPUT_TV", "CONTROL_POWER", "CONTROL_TV_SCREEN",
    "READ_APP_STATUS", "READ_CURRENT_CHANNEL", "READ_INPUT_DEVICE_LIST", "READ_NETWORK_STATE",
    "READ_RUNNING_APPS", "READ_TV_CHANNEL_LIST", "WRITE_NOTIFICATION_TOAST", "READ_POWER_STATE",
    "READ_COUNTRY_INFO", "CONTROL_INPUT_TEXT", "CONTROL_MOUSE_AND_KEYBOARD", "READ_INSTALLED_APPS",
    "READ_SETTINGS", "READ_STORAGE_DEVICE_LIST"
  ]
})";

QString compact(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Two address literals are compared by value, so different spellings of one IPv6 address match.
// Otherwise the texts are compared without regard to case or one final dot: "TV.local." equals
// "tv.local".
bool sameHost(const QString& a, const QString& b)
{
    QHostAddress x, y;
    if (x.setAddress(a) && y.setAddress(b))
        return x.isEqual(y);
    auto bare = [](QString h) {
        if (h.endsWith(QLatin1Char('.')))
            h.chop(1);
        return h;
    };
    return bare(a).compare(bare(b), Qt::CaseInsensitive) == 0;
}

// Built outside the coroutines: see docs/coroutines.md.
QJsonObject pictureParams(const QString& key, qint64 value)
{
    // For "backlight" and 40 this gives {"category":"picture","settings":{"backlight":40}}.
    return QJsonObject{{QStringLiteral("category"), QStringLiteral("picture")},
                       {QStringLiteral("settings"), QJsonObject{{key, value}}}};
}

QJsonObject registerPayload(const QJsonObject& manifest, const std::optional<Credential>& credential)
{
    QJsonObject payload{
        {QStringLiteral("forcePairing"), false},
        {QStringLiteral("pairingType"), QStringLiteral("PROMPT")},
        {QStringLiteral("manifest"), manifest},
    };
    // An empty secret counts as no key: the field is left out, and the monitor treats the
    // registration as a new pairing.
    if (credential && !credential->secret.isEmpty())
        payload.insert(QStringLiteral("client-key"), credential->secret);
    return payload;
}

QJsonObject alertPayload(const QString& target, const QJsonObject& params)
{
    // The same call hangs on the button, on closing and on failure, so closing the alert is enough
    // to run it and nobody has to press the button.
    const QJsonObject handler{{QStringLiteral("uri"), target}, {QStringLiteral("params"), params}};
    return QJsonObject{
        {QStringLiteral("message"), QStringLiteral(" ")},
        {QStringLiteral("buttons"), QJsonArray{QJsonObject{{QStringLiteral("label"), QString()},
                                                           {QStringLiteral("onClick"), target},
                                                           {QStringLiteral("params"), params}}}},
        {QStringLiteral("onclose"), handler},
        {QStringLiteral("onfail"), handler},
    };
}

QJsonObject requestMessage(const QString& uri, const std::optional<QJsonObject>& payload)
{
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("request")},
                        {QStringLiteral("uri"), QStringLiteral("ssap://") + uri}};
    if (payload)
        message.insert(QStringLiteral("payload"), *payload);
    return message;
}

} // namespace

// ---- waiting -------------------------------------------------------------

struct WebOSClient::WaiterAwaiter {
    // Shares ownership for as long as the coroutine waits: the waiter is taken out of m_pending or
    // m_opening before it is ended, and the timers hold it weakly.
    WaiterPtr waiter;
    // The outcome may be there before anyone waits, for instance when the write in send() failed;
    // the coroutine then goes on without suspending.
    bool await_ready() const noexcept { return waiter->done; }
    // There is room for one handle, so a waiter can serve one suspended coroutine.
    void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
    QJsonObject await_resume() const
    {
        if (waiter->error)
            std::rethrow_exception(waiter->error);
        return waiter->message;
    }
};

void WebOSClient::complete(const WaiterPtr& waiter, QJsonObject message)
{
    // The first outcome wins; a late answer, error or timer finds the waiter done and changes
    // nothing.
    if (waiter->done)
        return;
    waiter->done = true;
    waiter->message = std::move(message);
    if (waiter->timer)
        waiter->timer->cancel();
    // The caller runs on inside this call until it next suspends, and may send requests or close
    // the connection. Whoever ends a waiter must therefore have brought the client's members up to
    // date beforehand. The handle is taken out first so that it cannot be resumed twice.
    if (auto h = std::exchange(waiter->handle, {}))
        h.resume();
}

void WebOSClient::fail(const WaiterPtr& waiter, std::exception_ptr error)
{
    if (waiter->done)
        return;
    waiter->done = true;
    waiter->error = std::move(error);
    if (waiter->timer)
        waiter->timer->cancel();
    if (auto h = std::exchange(waiter->handle, {}))
        h.resume();
}

// True for the one caller that removed the entry and so has to end the waiter; false means it has
// already been taken by someone else.
bool WebOSClient::takePending(const QString& id, const WaiterPtr& waiter)
{
    const auto it = m_pending.find(id);
    // Only this very entry: a later request may have reused the id ("register_0").
    if (it == m_pending.end() || it->second != waiter)
        return false;
    m_pending.erase(it);
    return true;
}

void WebOSClient::failAll(std::exception_ptr error)
{
    std::map<QString, WaiterPtr> taken;
    // Emptied before the first waiter is failed: a resumed caller may add a request at once, which
    // would disturb the loop over the live map and must not fail with the old ones.
    taken.swap(m_pending);
    for (auto& [id, waiter] : taken)
        fail(waiter, error);
}

// ---- construction ----------------------------------------------------------

WebOSClient::WebOSClient(QString host, QObject* parent)
    : WebOSClient(std::move(host),
                  Services{Platform::current().clock, Platform::current().defaults, Platform::current().credentials},
                  defaultPort, parent)
{
}

WebOSClient::WebOSClient(QString host, Services services, quint16 port, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_clock(services.clock)
    , m_defaults(services.defaults)
    , m_credentials(services.credentials)
{
    // The clock is required, since time-outs and pauses depend on it; the defaults and the
    // credentials may be missing.
    Q_ASSERT(m_clock);
    // Without a secret store the client owns a session one, so the rest of the code can use
    // m_credentials without checking it.
    if (!m_credentials) {
        m_ownCredentials = makeSessionCredentials();
        m_credentials = m_ownCredentials.get();
    }
    if (m_defaults)
        m_useSignedManifest = m_defaults->boolean(QStringLiteral("webos.signedManifest")).value_or(false);
    if (m_useSignedManifest)
        qCInfo(lcWebos, "the signed manifest was asked for, but this build carries none; sending the unsigned one");
}

WebOSClient::~WebOSClient()
{
    ++m_generation;
    // Calls still waiting are left as they are (see the class comment); their timers must
    // not fire into a destroyed client.
    for (auto& [id, waiter] : m_pending) {
        if (waiter->timer)
            waiter->timer->cancel();
    }
    if (m_opening && m_opening->timer)
        m_opening->timer->cancel();
    // The client may be going away inside one of its sockets' own signals (the last call
    // waiting on it ended there): they are not its children, and are let go a turn later.
    closeSocketGoingAway(m_socket, this);
    for (const PointerSocket& p : m_pointerSockets) {
        if (auto opening = p.opening.lock(); opening && opening->timer)
            opening->timer->cancel();
        closeSocketGoingAway(p.socket, this);
    }
}

QJsonObject WebOSClient::manifest(bool signedForm)
{
    Q_UNUSED(signedForm);
    return QJsonDocument::fromJson(QByteArray(kManifest)).object();
}

// ---- connection ------------------------------------------------------------

QCoro::Task<> WebOSClient::connect()
{
    // The flag alone is not enough: after a plain disconnect it is cleared a turn later, by the
    // queued onFailure(), and in between the socket's state already shows the loss.
    if (m_registered && m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        co_return;
    // One attempt at a time: a second one would close the first one's socket.
    QCoro::Task<> attempt = m_attempt.run([this] { return attemptConnection(); });
    co_await attempt;
}

void WebOSClient::disconnect()
{
    // Later connect() calls start afresh rather than wait for an attempt being abandoned.
    m_attempt.forget();
    closeConnection(std::make_exception_ptr(WebOSError::notConnected()));
}

void WebOSClient::closeConnection(std::exception_ptr error)
{
    // From here on, signals and timers of the old socket are ignored, and a suspended
    // attemptConnection() gives up at its next gone() check.
    ++m_generation;
    m_registered = false;
    m_link.reset();
    // The members are cleared before anything is failed, so a resumed caller sees a client without
    // a connection and not a half-closed one.
    QPointer<QWebSocket> socket = std::exchange(m_socket, nullptr);
    WaiterPtr opening = std::exchange(m_opening, nullptr);
    closeSocketGoingAway(socket, this);
    // Completions last: a resumed caller may at once start a new connection.
    if (opening)
        fail(opening, error);
    failAll(error);
}

QCoro::Task<> WebOSClient::attemptConnection()
{
    closeConnection(std::make_exception_ptr(WebOSError::notConnected()));
    // Read after closeConnection() has raised it. If that made it 5, a later close makes it 6 and
    // gone() turns true for this attempt.
    const quint64 generation = m_generation;
    auto gone = [this, generation] { return generation != m_generation; };

    if (!isValidHost(m_host))
        throw WebOSError::notConnected();
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(m_host);
    url.setPort(m_port);
    if (!url.isValid())
        throw WebOSError::notConnected();

    const std::optional<Credential> credential = co_await readMovingLegacy(
        *m_credentials, m_defaults, legacyKeyName(m_host), credentialKind(), m_host);
    // The client may have been disconnected while the store was being read; without this check the
    // attempt would open a socket that nobody wants any more. The same check follows the later
    // waits for the same reason.
    if (gone())
        throw WebOSError::notConnected();

    // Shared with m_link, so this coroutine can still read the verdict on the certificate after
    // closeConnection() has dropped the member.
    auto link = std::make_shared<Link>();
    link->generation = generation;
    link->credential = credential;
    // Set before open(), because the certificate is judged during the handshake, before the key is
    // sent.
    if (credential)
        link->trust->expected = credential->fingerprint;
    m_link = link;

    // No parent: deleting the client must never delete the socket at once (see the destructor).
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageSize));
    // Needed besides the frame limit, since one message may arrive split over several frames.
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageSize));
    m_socket = socket;
    // Connected before open(), so that no signal of the handshake is missed.
    wire(socket, generation);

    auto opening = std::make_shared<Waiter>();
    m_opening = opening;
    // The waiter owns its timer handle, so the callback refers back to it weakly and does not keep
    // it alive.
    std::weak_ptr<Waiter> weakOpening = opening;
    opening->timer = m_clock->singleShot(handshakeTimeoutMs, [this, generation, weakOpening] {
        auto opening = weakOpening.lock();
        // Stale when the waiter is gone, the connection was closed, or the opening has already
        // been settled and taken out of m_opening.
        if (!opening || generation != m_generation || m_opening != opening)
            return;
        // Taken out before the abort, so that the error or disconnect it causes finds no opening
        // and the caller is told "Timeout".
        m_opening.reset();
        abortLater(m_socket);
        fail(opening, std::make_exception_ptr(ConnectionError(L10n::text(QStringLiteral("Timeout")))));
    });
    socket->open(url);

    // Kept for after the catch block, because C++ allows no co_await inside a handler and the
    // removal of the stored key below needs one.
    std::exception_ptr openError;
    WaiterAwaiter opened{opening};
    try {
        co_await opened;
    } catch (...) {
        openError = std::current_exception();
    }
    if (openError) {
        qCDebug(lcWebos) << m_host << "connection failed:" << describeException(openError);
        if (link->trust->rejected) {
            // Another certificate than the paired one: the key is never sent to it, and the
            // next connection pairs anew (the monitor prompts again).
            co_await m_credentials->remove(credentialKind(), m_host);
            throw ConnectionError::certificateChanged();
        }
        std::rethrow_exception(openError);
    }
    if (gone())
        throw WebOSError::notConnected();

    const QJsonObject payload = registerPayload(manifest(m_useSignedManifest), credential);
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("register"));
    message.insert(QStringLiteral("payload"), payload);
    // Goes through send() and not request(): request() begins with connect(), which would wait for
    // this very attempt.
    const QJsonObject answer = co_await send(message, kRegisterId, registerTimeoutMs);
    if (gone())
        throw WebOSError::notConnected();

    // A missing or oddly typed payload becomes an empty object, so every malformed answer ends in
    // the check below.
    const QJsonValue key = answer.value(QStringLiteral("payload")).toObject().value(QStringLiteral("client-key"));
    if (!key.isString() || key.toString().isEmpty())
        throw WebOSError::pairingRejected(QStringLiteral("nincs client-key"));
    // The key is tied to the certificate seen on this connection; the next connection expects that
    // same fingerprint.
    const Credential fresh{key.toString(), link->trust->seen};
    // An unchanged pairing is not written again. A new key, or the same key with another
    // fingerprint, replaces the stored entry.
    if (!credential || *credential != fresh) {
        co_await m_credentials->write(credentialKind(), m_host, fresh);
        if (gone())
            throw WebOSError::notConnected();
        link->credential = fresh;
    }
    // Last of all, so that connect() takes its short way out only after the key has been dealt
    // with.
    m_registered = true;
}

void WebOSClient::wire(QWebSocket* socket, quint64 generation)
{
    // The handlers may run, queued, after the socket has been deleted; the guard is then null and
    // socketError() answers with "not connected".
    QPointer<QWebSocket> guard(socket);
    // Text and binary frames take the same path, as UTF-8 bytes.
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, generation](const QString& text) { onFrame(generation, text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, generation](const QByteArray& bytes) { onFrame(generation, bytes); });
    QObject::connect(socket, &QWebSocket::connected, this, [this, generation] { onConnected(generation); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, generation, guard](QAbstractSocket::SocketError) {
                         onFailure(generation, socketError(guard));
                     });
    // The socket reports a refused or reset connection as "disconnected" first and names the
    // error just after; a turn later the error is known.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, generation, guard] {
        // If a new attempt has started by the time this runs, the generation no longer matches and
        // onFailure() ignores it.
        QMetaObject::invokeMethod(
            this, [this, generation, guard] { onFailure(generation, socketError(guard)); }, Qt::QueuedConnection);
    });
    QObject::connect(socket, &QWebSocket::sslErrors, this, [this, generation, guard](const QList<QSslError>& errors) {
        // Returning without an answer leaves the errors standing, and Qt then ends the handshake.
        if (generation != m_generation || !m_link || !guard)
            return;
        m_link->trust->answerSslErrors(guard, errors);
    });
}

void WebOSClient::onFrame(quint64 generation, const QByteArray& bytes)
{
    if (generation != m_generation)
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Anything that is not a JSON object is dropped without failing a request; the one it may have
    // been meant for runs into its time-out.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    handle(doc.object());
}

void WebOSClient::onConnected(quint64 generation)
{
    if (generation != m_generation || !m_opening || !m_link || !m_socket)
        return;
    // Checked here as well as in the sslErrors handler, because a certificate that raises no TLS
    // error never triggers that signal. It has to come before complete(), which lets the
    // registration with the key go out.
    if (!m_link->trust->acceptPeer(m_socket)) {
        // Taken out before the abort, so that the abort's own signals cannot settle the opening
        // with a different error.
        WaiterPtr opening = std::exchange(m_opening, nullptr);
        abortLater(m_socket);
        fail(opening, std::make_exception_ptr(ConnectionError(QSslError(QSslError::CertificateUntrusted).errorString())));
        return;
    }
    // Resumes attemptConnection() right here, so the registration is sent from within this signal.
    complete(std::exchange(m_opening, nullptr), {});
}

void WebOSClient::onFailure(quint64 generation, std::exception_ptr error)
{
    if (generation != m_generation)
        return;
    // Cleared before the waiters are failed, so that a resumed caller who connects again starts a
    // new attempt.
    m_registered = false;
    if (WaiterPtr opening = std::exchange(m_opening, nullptr))
        fail(opening, error);
    failAll(error);
}

void WebOSClient::abortLater(QWebSocket* socket)
{
    abortSocketLater(socket);
}

std::exception_ptr WebOSClient::socketError(QWebSocket* socket)
{
    // Qt reports UnknownSocketError also when no error has been recorded, so that value carries no
    // useful text.
    if (socket && socket->error() != QAbstractSocket::UnknownSocketError && !socket->errorString().isEmpty())
        return std::make_exception_ptr(ConnectionError(socket->errorString()));
    return std::make_exception_ptr(WebOSError::notConnected());
}

// ---- requests --------------------------------------------------------------

QCoro::Task<QJsonObject> WebOSClient::send(QJsonObject message, QString id, qint64 timeoutMs)
{
    if (!m_socket)
        throw WebOSError::notConnected();
    message.insert(QStringLiteral("id"), id);
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);

    auto waiter = std::make_shared<Waiter>();
    // Can concern the registration id, which is reused; the counted ids do not repeat. The earlier
    // waiter is failed, since its answer could no longer be told from the new one.
    if (auto old = m_pending.find(id); old != m_pending.end()) {
        WaiterPtr previous = old->second;
        m_pending.erase(old);
        fail(previous, std::make_exception_ptr(WebOSError::notConnected()));
    }
    // Entered before the write, so that a socket failure signalled during sendTextMessage()
    // reaches this waiter through failAll().
    m_pending[id] = waiter;
    QPointer<QWebSocket> socket = m_socket;
    const qint64 written = socket->sendTextMessage(QString::fromUtf8(json));
    // Both sides count UTF-8 bytes: an "é" in a toast is one character but two bytes, so the
    // length of the QString would not do.
    if (written != json.size()) {
        // False when a failure signalled during the write has already ended the waiter; its error
        // then stands.
        if (takePending(id, waiter))
            fail(waiter, socket && socket->state() == QAbstractSocket::ConnectedState
                             ? socketError(socket)
                             : std::make_exception_ptr(WebOSError::notConnected()));
    } else if (!waiter->done) {
        std::weak_ptr<Waiter> weak = waiter;
        // The callback takes the entry by id and waiter together, so an old timer cannot end a
        // newer request under the same id.
        waiter->timer = m_clock->singleShot(timeoutMs, [this, id, weak] {
            auto w = weak.lock();
            if (w && takePending(id, w))
                fail(w, std::make_exception_ptr(WebOSError::timeout()));
        });
    }
    // A waiter that failed during the write is already done, and its error is thrown here without
    // suspending.
    WaiterAwaiter answered{waiter};
    co_return co_await answered;
}

void WebOSClient::handle(const QJsonObject& message)
{
    // Messages without a text id cannot be matched to a request and are ignored.
    const QJsonValue idValue = message.value(QStringLiteral("id"));
    if (!idValue.isString())
        return;
    const QString id = idValue.toString();
    const QString type = message.value(QStringLiteral("type")).toString();
    // The monitor's announcement that it shows the pairing prompt; the decision follows.
    if (id == kRegisterId && type == QLatin1String("response"))
        return;

    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        // Answered after its caller stopped waiting: an alert made that late is closed.
        const QJsonValue payload = message.value(QStringLiteral("payload"));
        if (payload.isObject() && payload.toObject().contains(QStringLiteral("alertId")))
            spawn(closeAlertQuietly(QPointer<WebOSClient>(this), payload.toObject().value(QStringLiteral("alertId"))), lcWebos);
        return;
    }
    WaiterPtr waiter = it->second;
    // Removed before the waiter is ended, because the resumed caller may send its next request at
    // once and change the map.
    m_pending.erase(it);
    if (type == QLatin1String("error")) {
        const QJsonValue text = message.value(QStringLiteral("error"));
        fail(waiter, std::make_exception_ptr(WebOSError::server(
                         text.isString() ? text.toString() : L10n::text(QStringLiteral("unknown")))));
        return;
    }
    complete(waiter, message);
}

QCoro::Task<> WebOSClient::closeAlertQuietly(QPointer<WebOSClient> self, QJsonValue alertId)
{
    // Runs detached, so the client is held by a weak pointer and may be gone already. Nobody waits
    // for the result, hence a failure is just logged.
    if (!self)
        co_return;
    QJsonObject payload;
    payload.insert(QStringLiteral("alertId"), alertId);
    try {
        co_await self->request(QStringLiteral("system.notifications/closeAlert"), requestTimeoutMs, payload);
    } catch (...) {
        qCDebug(lcWebos) << "closing a late alert failed:" << describeCurrentException();
    }
}

QCoro::Task<QJsonObject> WebOSClient::request(QString uri, qint64 timeoutMs, std::optional<QJsonObject> payload)
{
    // Any request may thus open the connection and even wait for the user at the pairing prompt;
    // timeoutMs does not cover that part, as it starts in send().
    co_await connect();
    const QString id = QStringLiteral("req_") + QString::number(++m_counter);
    const QJsonObject answer = co_await send(requestMessage(uri, payload), id, timeoutMs);
    const QJsonObject result = answer.value(QStringLiteral("payload")).toObject();
    const QJsonValue ok = result.value(QStringLiteral("returnValue"));
    // An explicit false is the refusal; an answer without returnValue, or with one that is not a
    // boolean, counts as success.
    if (ok.isBool() && !ok.toBool()) {
        const QJsonValue text = result.value(QStringLiteral("errorText"));
        // Without an errorText the whole payload becomes the error text, so the reason is not
        // lost.
        throw WebOSError::server(text.isString() ? text.toString() : compact(result));
    }
    co_return result;
}

QCoro::Task<bool> WebOSClient::hasClientKey(QString host)
{
    Platform& p = Platform::current();
    // Without a platform store nothing can have outlived the session, so the answer is no.
    if (!p.credentials)
        co_return false;
    co_return co_await hasClientKey(host, *p.credentials, p.defaults);
}

QCoro::Task<bool> WebOSClient::hasClientKey(QString host, Credentials& credentials, Defaults* defaults)
{
    // An invalid host is answered before the store or the defaults are touched.
    if (!isValidHost(host))
        co_return false;
    co_return co_await hasStoredSecret(credentials, defaults, legacyKeyName(host), credentialKind(), host);
}

// ---- settings through alerts, and the pointer socket ----------------------

QCoro::Task<> WebOSClient::luna(QString uri, QJsonObject params)
{
    // Lets one setting through at a time; the gate must be signalled again on every way out, which
    // is why the errors below are collected and not thrown at once.
    co_await m_lunaGate.wait();
    std::exception_ptr error;
    bool retry = false;
    try {
        co_await lunaOnce(uri, params);
    } catch (const WebOSError& e) {
        // A time-out is the one error worth a second try; a refusal by the monitor or a lost
        // connection is passed on.
        if (e.isTimeout())
            retry = true;
        else
            error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    // Outside the catch block, since waiting is not allowed in there. If ENTER fails, that is
    // logged and the second try is made all the same.
    if (retry) {
        // The monitor may be holding an earlier alert on screen; ENTER dismisses it.
        try {
            co_await sendButton(QStringLiteral("ENTER"));
        } catch (...) {
            qCDebug(lcWebos) << "dismissing an alert with ENTER failed:" << describeCurrentException();
        }
        co_await m_clock->sleep(500);
        try {
            // There is no third try: a time-out here is what the caller gets, while success leaves
            // error empty.
            co_await lunaOnce(uri, params);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Started before the rethrow: throwing first would leave the gate shut, and later settings
    // would wait for ever.
    spawn(releaseGateLater(QPointer<WebOSClient>(this), m_clock), lcWebos);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> WebOSClient::releaseGateLater(QPointer<WebOSClient> self, Clock* clock)
{
    // The monitor needs a pause between alerts; the caller does not wait for it.
    co_await clock->sleep(120);
    if (self)
        self->m_lunaGate.signal();
}

QCoro::Task<> WebOSClient::lunaOnce(QString uri, QJsonObject params)
{
    const QJsonObject payload = alertPayload(QStringLiteral("luna://") + uri, params);
    const QJsonObject answer =
        co_await request(QStringLiteral("system.notifications/createAlert"), alertTimeoutMs, payload);
    // Closing the alert sets off its onclose handler, and with it the setting. An answer without
    // an alertId leaves nothing to close and counts as done.
    if (answer.contains(QStringLiteral("alertId"))) {
        QJsonObject close;
        close.insert(QStringLiteral("alertId"), answer.value(QStringLiteral("alertId")));
        co_await request(QStringLiteral("system.notifications/closeAlert"), requestTimeoutMs, close);
    }
}

QCoro::Task<> WebOSClient::setPicture(QString key, qint64 value)
{
    // The value goes out as given; no range is applied here.
    co_await luna(QStringLiteral("com.webos.settingsservice/setSystemSettings"), pictureParams(key, value));
}

bool WebOSClient::acceptsSocketPath(const QUrl& url) const
{
    // The address comes from the monitor's answer, so it must be a wss one with a host and without
    // user information before the host itself is compared.
    if (!url.isValid() || url.scheme() != QLatin1String("wss") || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    if (sameHost(url.host(), m_host))
        return true;
    // A monitor stored by name answers with its address: the one this client is connected to.
    QHostAddress given;
    const QHostAddress peer = m_socket ? m_socket->peerAddress() : QHostAddress();
    // Without a socket the peer is null and the address is refused. The conversion lets an IPv4
    // address match a peer that the system reports in its IPv4-mapped IPv6 form.
    return !peer.isNull() && given.setAddress(url.host())
        && given.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
}

QCoro::Task<> WebOSClient::sendButton(QString name)
{
    // The button frame is line-based: a line break in the name would add lines of its own.
    if (name.isEmpty() || std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        throw WebOSError::server(QStringLiteral("invalid button name"));
    const QJsonObject answer =
        co_await request(QStringLiteral("com.webos.service.networkinput/getPointerInputSocket"), requestTimeoutMs);
    const QJsonValue path = answer.value(QStringLiteral("socketPath"));
    if (!path.isString())
        throw WebOSError::notConnected();
    // Strict parsing makes a malformed address invalid; the default mode would try to repair it.
    const QUrl url(path.toString(), QUrl::StrictMode);
    if (!acceptsSocketPath(url))
        throw WebOSError::notConnected();

    // The same certificate as the main connection, which was checked against the pairing.
    auto trust = std::make_shared<Trust>();
    // Prefers the fingerprint seen on the running connection, then the stored one; with neither,
    // the expectation stays empty.
    if (m_link)
        trust->expected = !m_link->trust->seen.isEmpty() ? m_link->trust->seen
                          : m_link->credential ? m_link->credential->fingerprint
                                               : QByteArray();

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, nullptr);
    QPointer<QWebSocket> guard(socket);
    auto opening = std::make_shared<Waiter>();
    // Entries whose socket has been deleted are dropped here, so the list does not grow with the
    // number of presses.
    std::erase_if(m_pointerSockets, [](const PointerSocket& p) { return !p.socket; });
    // Recorded so that the destructor can cancel the timer and close the socket while this call is
    // still waiting.
    m_pointerSockets.push_back(PointerSocket{guard, opening});
    // Tied to the client: once it is gone, nothing of the socket resumes this call.
    QObject::connect(socket, &QWebSocket::sslErrors, this,
                     [guard, trust](const QList<QSslError>& errors) {
                         if (guard)
                             trust->answerSslErrors(guard, errors);
                     });
    QObject::connect(socket, &QWebSocket::connected, this, [guard, trust, opening] {
        // The time-out may have ended the opening just before; a connection that comes too late is
        // not used.
        if (!guard || opening->done)
            return;
        if (!trust->acceptPeer(guard)) {
            abortLater(guard);
            fail(opening, std::make_exception_ptr(ConnectionError(QSslError(QSslError::CertificateUntrusted).errorString())));
            return;
        }
        complete(opening, {});
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [guard, opening](QAbstractSocket::SocketError) { fail(opening, socketError(guard)); });
    // Queued for the same reason as in wire(): the error's name follows the disconnect.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, guard, opening] {
        QMetaObject::invokeMethod(
            this, [guard, opening] { fail(opening, socketError(guard)); }, Qt::QueuedConnection);
    });
    std::weak_ptr<Waiter> weakOpening = opening;
    opening->timer = m_clock->singleShot(handshakeTimeoutMs, [guard, weakOpening] {
        if (auto o = weakOpening.lock(); o && !o->done) {
            abortLater(guard);
            fail(o, std::make_exception_ptr(ConnectionError(L10n::text(QStringLiteral("Timeout")))));
        }
    });
    socket->open(url);

    // As in attemptConnection(), the error is carried out of the catch block, because the clean-up
    // has to wait for the secret store.
    std::exception_ptr error;
    WaiterAwaiter opened{opening};
    try {
        co_await opened;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // Two lines, type and name, closed by an empty line that ends the frame.
        const QString frame = QStringLiteral("type:button\nname:") + name + QStringLiteral("\n\n");
        // Counted in UTF-8 bytes, as sendTextMessage() does; a smaller result means the press did
        // not go out whole.
        const qint64 size = frame.toUtf8().size();
        if (!guard || guard->sendTextMessage(frame) != size)
            error = socketError(guard);
        else
            guard->flush();
    }
    if (error) {
        qCDebug(lcWebos) << m_host << "pointer socket failed:" << describeException(error);
        // Dropped without a close frame; never deleted from inside its own signal.
        if (guard) {
            // The handlers are detached first, so that the signals of the abort no longer reach
            // this call.
            guard->disconnect(this);
            abortLater(guard);
            guard->deleteLater();
        }
        // As on the main connection, a different certificate discards the stored pairing, and the
        // next connection without a key prompts anew.
        if (trust->rejected) {
            co_await m_credentials->remove(credentialKind(), m_host);
            throw ConnectionError::certificateChanged();
        }
        std::rethrow_exception(error);
    }

    // Leaves the press some time to arrive before the socket is closed.
    co_await m_clock->sleep(150);
    closeSocketGoingAway(guard, this);
}

QCoro::Task<> WebOSClient::toast(QString message)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("message"), message);
    co_await request(QStringLiteral("system.notifications/createToast"), requestTimeoutMs, payload);
}

// ---- the backend's calls ---------------------------------------------------

std::optional<qint64> WebOSClient::wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // 25.0 passes, 25.5 does not. The lower limit is inclusive, because -2^63 itself still fits.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit)
        return std::nullopt;
    // toInteger() keeps the digits of large integers that a double would round, such as 2^53 + 1.
    return value.toInteger(qint64(d));
}

// Accepts two shapes: {"volumeStatus":{"volume":12}} gives 12 and {"volume":7} gives 7. If the
// nested value is missing or unreadable, the outer one is tried.
std::optional<qint64> WebOSClient::parseVolume(const QJsonObject& payload)
{
    const QJsonValue status = payload.value(QStringLiteral("volumeStatus"));
    if (status.isObject()) {
        if (auto v = wholeNumber(status.toObject().value(QStringLiteral("volume"))))
            return v;
    }
    return wholeNumber(payload.value(QStringLiteral("volume")));
}

QMap<QString, qint64> WebOSClient::parsePictureSettings(const QJsonObject& payload)
{
    QMap<QString, qint64> result;
    const QJsonObject settings = payload.value(QStringLiteral("settings")).toObject();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const QJsonValue v = it.value();
        std::optional<qint64> n;
        // Settings may come as numbers or as text: 85 and "85" both give 85. Others, such as 85.5
        // or true, are left out without spoiling the rest.
        if (v.isDouble())
            n = wholeNumber(v);
        else if (v.isString())
            n = decimalInteger(v.toString());
        if (n)
            result.insert(it.key(), *n);
    }
    return result;
}

QList<WebOSInput> WebOSClient::parseInputs(const QJsonObject& payload)
{
    QList<WebOSInput> result;
    const QJsonArray devices = payload.value(QStringLiteral("devices")).toArray();
    for (const QJsonValue& d : devices) {
        if (!d.isObject())
            continue;
        const QJsonObject o = d.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        // Without an id the input could be neither listed nor switched to, so the entry is
        // skipped.
        if (!id.isString())
            continue;
        WebOSInput input;
        input.id = id.toString();
        const QJsonValue label = o.value(QStringLiteral("label"));
        // The id stands in for a missing label; an empty label sent by the monitor stays empty.
        input.label = label.isString() ? label.toString() : input.id;
        const QJsonValue appId = o.value(QStringLiteral("appId"));
        if (appId.isString())
            input.appId = appId.toString();
        const QJsonValue connected = o.value(QStringLiteral("connected"));
        // An input counts as connected just when the monitor says true; a missing or differently
        // typed value means no.
        input.connected = connected.isBool() && connected.toBool();
        result.append(input);
    }
    return result;
}

QCoro::Task<std::optional<qint64>> WebOSClient::volume()
{
    const QJsonObject payload = co_await request(QStringLiteral("audio/getVolume"));
    // None means an answer without a readable number; a failed request is thrown instead.
    co_return parseVolume(payload);
}

QCoro::Task<> WebOSClient::setVolume(qint64 value)
{
    QJsonObject payload;
    // A negative value is sent as 0; larger ones go out unchanged.
    payload.insert(QStringLiteral("volume"), std::max<qint64>(value, 0));
    co_await request(QStringLiteral("audio/setVolume"), requestTimeoutMs, payload);
}

QCoro::Task<QMap<QString, qint64>> WebOSClient::pictureSettings(QStringList keys)
{
    QJsonObject query;
    query.insert(QStringLiteral("category"), QStringLiteral("picture"));
    query.insert(QStringLiteral("keys"), QJsonArray::fromStringList(keys));
    const QJsonObject payload = co_await request(QStringLiteral("settings/getSystemSettings"), requestTimeoutMs, query);
    co_return parsePictureSettings(payload);
}

QCoro::Task<QList<WebOSInput>> WebOSClient::inputs()
{
    const QJsonObject payload = co_await request(QStringLiteral("tv/getExternalInputList"));
    co_return parseInputs(payload);
}

QCoro::Task<std::optional<QString>> WebOSClient::foregroundAppId()
{
    const QJsonObject payload = co_await request(QStringLiteral("com.webos.applicationManager/getForegroundAppInfo"));
    const QJsonValue appId = payload.value(QStringLiteral("appId"));
    // None here means that the monitor answered without naming an application, which differs from
    // a failed request.
    if (!appId.isString())
        co_return std::nullopt;
    co_return appId.toString();
}

QCoro::Task<> WebOSClient::switchInput(QString id)
{
    QJsonObject payload;
    // Takes the input's id as parseInputs() delivers it, not the appId that foregroundAppId()
    // returns.
    payload.insert(QStringLiteral("inputId"), id);
    co_await request(QStringLiteral("tv/switchInput"), requestTimeoutMs, payload);
}

} // namespace kov
