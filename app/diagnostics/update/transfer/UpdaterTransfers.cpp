// The updater's steps that speak over the network: the check of the release feed and the
// download of a release. They are built with the other network parts (see NetworkParts).
#include "app/diagnostics/update/Updater.h"

#include "app/core/Localization.h"
#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace kov {

namespace {

// A release record is a few kilobytes; anything far larger is not one.
constexpr qint64 maxRecordBytes = 1'048'576;

QString timeoutFailure() { return L10n::text(QStringLiteral("The update server did not answer in time.")); }
QString stalledFailure()
{
    return L10n::text(QStringLiteral("The download did not finish in time. Use “Check now” to try again."));
}
QString diskFull() { return L10n::text(QStringLiteral("The disk is full: the update could not be saved. Not installed.")); }
QString tooSlow()
{
    return L10n::text(QStringLiteral("The download was too slow and was stopped. Use “Check now” to try again."));
}

// The text for a check that the server answered with an error status.
QString checkStatusFailure(int status)
{
    if (status == 404)
        return L10n::text(QStringLiteral("The update server is not reachable right now."));
    return L10n::text(QStringLiteral("Could not read the release information."));
}

// Whether a status ends a request at once: an error page's body is not waited for, however
// slow or long. A redirect's head is passed over; the page it leads to has a status of its own.
bool endsAtStatus(const QVariant& status) { return status.isValid() && status.toInt() != 200 && status.toInt() / 100 != 3; }

// Gives up a request that receives nothing for a while, runs past its limit, or (with a
// floor) takes in less than the floor's bytes over a whole window. The reply is ended on the
// next turn, never from inside one of its own signals.
struct RequestWatch {
    enum class Why { None, Stalled, TooLong, TooSlow, Refused };
    Clock& clock;
    QPointer<QNetworkReply> reply;
    qint64 idleMs;
    TimerHandle idle;
    TimerHandle limit;
    TimerHandle pace;
    // Bytes received so far, as taken at each second of the window, oldest first.
    std::deque<qint64> taken;
    qint64 received = 0;
    Why why = Why::None;

    RequestWatch(Clock& c, QNetworkReply* r, qint64 idleTimeoutMs, qint64 limitMs)
        : clock(c)
        , reply(r)
        , idleMs(idleTimeoutMs)
    {
        limit = clock.singleShot(limitMs, [this] { stop(Why::TooLong); });
        activity();
    }
    // Ends the request once fewer than bytesPerSecond have come on average over any whole
    // window (as curl's --speed-limit and --speed-time do): a trickle that keeps the idle
    // time-out away ends too, not only at the limit.
    void floor(qint64 bytesPerSecond, qint64 windowMs)
    {
        if (bytesPerSecond <= 0 || windowMs <= 0)
            return;
        constexpr qint64 stepMs = 1000;
        const size_t steps = size_t(std::max<qint64>(1, windowMs / stepMs));
        const qint64 least = bytesPerSecond * qint64(steps) * stepMs / 1000;
        taken.push_back(0);
        pace = clock.repeating(stepMs, [this, steps, least] {
            taken.push_back(received);
            if (taken.size() <= steps)
                return;
            taken.pop_front();
            if (taken.back() - taken.front() < least)
                stop(Why::TooSlow);
        });
    }
    void activity()
    {
        if (why == Why::None)
            idle = clock.singleShot(idleMs, [this] { stop(Why::Stalled); });
    }
    void end()
    {
        idle.reset();
        limit.reset();
        pace.reset();
    }
    void stop(Why reason)
    {
        if (why != Why::None)
            return;
        why = reason;
        if (reply)
            QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

// What one download leaves behind for the task that awaits it.
struct Transfer {
    QFile file;
    // Taken as the bytes are written, so the checksum needs no second read of the archive.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QByteArray buffer;
    qint64 expected = 0;
    qint64 received = 0;
    qint64 written = 0;
    double published = 0;
    // Why the transfer was ended here, for the user.
    QString refusal;
};

} // namespace

QCoro::Task<> UpdaterTransfers::check(Updater& updater) { return updater.checkFeed(); }

QCoro::Task<QString> UpdaterTransfers::download(Updater& updater, QUrl url, QString path, qint64 maxBytes)
{
    return updater.download(std::move(url), std::move(path), maxBytes);
}

QNetworkAccessManager* Updater::network()
{
    // Made when first needed: most runs never check before the first due-check.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return static_cast<QNetworkAccessManager*>(m_network.get());
}

QNetworkRequest Updater::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    // https to https only; a redirect to plain http is refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!m_config.extraCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> cas = ssl.caCertificates();
        for (const QByteArray& pem : m_config.extraCertificates)
            cas += QSslCertificate::fromData(pem, QSsl::Pem);
        ssl.setCaCertificates(cas);
        request.setSslConfiguration(ssl);
    }
    return request;
}

QCoro::Task<> Updater::checkFeed()
{
    if (m_state.phase == Phase::Downloading)
        co_return;
    m_lastCheck = m_clock.now();
    setState(stateOf(Phase::Checking));

    const QUrl feed = releasesAPI();
    if (!feed.isValid() || feed.scheme() != QLatin1String("https")) {
        fail(readFailure());
        co_return;
    }
    QNetworkRequest req = request(feed);
    req.setRawHeader("Accept", "application/json");
    QPointer<Updater> self(this);
    QPointer<QNetworkReply> reply = network()->get(req);
    // A feed that goes quiet, or trickles, ends the check instead of keeping it for ever.
    auto watch = std::make_shared<RequestWatch>(m_clock, reply, m_config.idleTimeoutMs, m_config.checkLimitMs);
    auto body = std::make_shared<QByteArray>();
    // The status of an error page ends the check, as it ends a download: its body is never read.
    auto errorStatus = std::make_shared<int>(0);
    auto atStatus = [reply, watch, errorStatus] {
        if (!reply || *errorStatus)
            return true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!endsAtStatus(status))
            return false;
        *errorStatus = status.toInt();
        watch->stop(RequestWatch::Why::Refused);
        return true;
    };
    auto take = [reply, body, watch, atStatus] {
        if (!reply)
            return;
        watch->activity();
        if (atStatus()) {
            reply->readAll();
            return;
        }
        body->append(reply->readAll());
        if (body->size() > maxRecordBytes)
            watch->stop(RequestWatch::Why::Refused);
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, atStatus);
    co_await reply.data();
    if (!self || m_closing || !reply)
        co_return;
    reply->deleteLater();
    const RequestWatch::Why why = watch->why;
    watch->end();
    if (*errorStatus) {
        fail(checkStatusFailure(*errorStatus));
        co_return;
    }
    if (why == RequestWatch::Why::Stalled || why == RequestWatch::Why::TooLong) {
        fail(timeoutFailure());
        co_return;
    }
    take();
    if (*errorStatus) {
        fail(checkStatusFailure(*errorStatus));
        co_return;
    }
    if (body->size() > maxRecordBytes || why == RequestWatch::Why::Refused) {
        fail(readFailure());
        co_return;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        fail(reply->errorString());
        co_return;
    }
    if (status.toInt() != 200) {
        fail(checkStatusFailure(status.toInt()));
        co_return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        co_return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*body, &error);
    if (error.error != QJsonParseError::NoError) {
        fail(error.errorString());
        co_return;
    }
    const std::optional<Release> release = doc.isObject() ? parse(doc.object(), m_config.website) : std::nullopt;
    if (!release) {
        fail(readFailure());
        co_return;
    }
    m_latest = release;
    const State found = stateOf(isNewer(release->version, m_config.currentVersion) ? Phase::Available : Phase::UpToDate);
    // One notice for the release and the state together; the release alone may be new.
    if (found == m_state)
        emit changed();
    else
        setState(found);
}

QCoro::Task<QString> Updater::download(QUrl url, QString path, qint64 maxBytes)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->file.setFileName(path);
    // Unbuffered, so a write that fails is seen at once with the system's reason.
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw UpdateError(
            L10n::format(L10n::text(QStringLiteral("The download could not be saved: %@. Not installed.")), {transfer->file.errorString()}));
    // Whatever ends the download early, no part of it stays on disk.
    struct RemoveUnlessKept {
        std::shared_ptr<Transfer> transfer;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (!keep) {
                transfer->file.close();
                transfer->file.remove();
            }
        }
    } guard{transfer};

    QPointer<Updater> self(this);
    QPointer<QNetworkReply> reply = network()->get(request(url));
    reply->setReadBufferSize(4 * writeBlock);
    auto watch = std::make_shared<RequestWatch>(m_clock, reply, m_config.idleTimeoutMs, m_config.downloadLimitMs);
    watch->floor(m_config.minBytesPerSecond, m_config.slowWindowMs);
    auto refuse = [transfer, watch](const QString& why) {
        if (transfer->refusal.isEmpty())
            transfer->refusal = why;
        watch->stop(RequestWatch::Why::Refused);
    };
    auto flush = [transfer, refuse]() {
        if (transfer->buffer.isEmpty() || !transfer->refusal.isEmpty())
            return false;
        errno = 0;
        if (transfer->file.write(transfer->buffer) != transfer->buffer.size()) {
            const int code = errno;
            // The first failed write ends the transfer: nothing more is taken in.
            // The file's own error text is often "Unknown error": the system's words for the
            // cause say more.
            const QString words = code ? QString::fromLocal8Bit(std::strerror(code)) : transfer->file.errorString();
            refuse(code == ENOSPC || code == EDQUOT
                       ? diskFull()
                       : L10n::format(L10n::text(QStringLiteral("The download could not be saved: %@. Not installed.")),
                                      {words}));
            transfer->buffer.clear();
            return false;
        }
        transfer->hash.addData(transfer->buffer);
        transfer->written += transfer->buffer.size();
        transfer->buffer.clear();
        return true;
    };
    const QString tooLarge = L10n::text(QStringLiteral("The download is larger than expected. Not installed."));
    auto take = [this, self, reply, transfer, flush, refuse, watch, maxBytes, tooLarge] {
        if (!self || !reply)
            return;
        watch->activity();
        if (!transfer->refusal.isEmpty()) {
            reply->readAll();
            return;
        }
        // An error page is no release, however long it is: the transfer ends at its status.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            refuse(L10n::text(QStringLiteral("Download failed.")));
            return;
        }
        if (transfer->expected == 0) {
            transfer->expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (transfer->expected > maxBytes) {
                refuse(tooLarge);
                return;
            }
        }
        const QByteArray got = reply->readAll();
        transfer->received += got.size();
        watch->received = transfer->received;
        if (transfer->received > maxBytes) {
            refuse(tooLarge);
            return;
        }
        transfer->buffer += got;
        if (transfer->buffer.size() < writeBlock)
            return;
        if (!flush())
            return;
        if (transfer->expected > 0) {
            const double fraction = std::min(1.0, double(transfer->written) / double(transfer->expected));
            if (fraction - transfer->published > 0.01) {
                transfer->published = fraction;
                setState(stateOf(Phase::Downloading, fraction));
            }
        }
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    // The status alone ends the transfer: an error page's body is not waited for, however slow.
    // A redirect's head is passed over; the page it leads to has a status of its own.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse] {
        if (reply && endsAtStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
            refuse(L10n::text(QStringLiteral("Download failed.")));
    });
    co_await reply.data();
    if (!self || m_closing || !reply)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    reply->deleteLater();
    const RequestWatch::Why why = watch->why;
    watch->end();
    if (!transfer->refusal.isEmpty())
        throw UpdateError(transfer->refusal);
    if (why == RequestWatch::Why::TooSlow)
        throw UpdateError(tooSlow());
    if (why != RequestWatch::Why::None)
        throw UpdateError(stalledFailure());
    take();
    if (!transfer->refusal.isEmpty())
        throw UpdateError(transfer->refusal);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        throw UpdateError(reply->errorString());
    if (status.toInt() != 200)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    flush();
    if (!transfer->refusal.isEmpty())
        throw UpdateError(transfer->refusal);
    transfer->file.close();
    // A body cut short of its announced length is not the release, whatever else comes of it.
    if (transfer->expected > 0 && transfer->written != transfer->expected)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateError(reply->errorString());
    guard.keep = true;
    co_return QString::fromLatin1(transfer->hash.result().toHex());
}

} // namespace kov
