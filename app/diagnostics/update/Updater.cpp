#include "app/diagnostics/update/Updater.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/diagnostics/update/ReleaseArchive.h"
#include "platform/Defaults.h"
#include "platform/Installation.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

#include <optional>

#ifndef KOVANTRI_UPDATE_FEED
#define KOVANTRI_UPDATE_FEED ""
#endif
#ifndef KOVANTRI_WEBSITE
#define KOVANTRI_WEBSITE ""
#endif
#ifndef KOVANTRI_UPDATE_PUBLIC_KEY
#define KOVANTRI_UPDATE_PUBLIC_KEY ""
#endif
#ifndef KOVANTRI_VERSION
#define KOVANTRI_VERSION "0"
#endif

namespace kov {

namespace {

const QString autoKey = QStringLiteral("updates.auto");
// A release record is a few kilobytes; anything far larger is not one.
constexpr qint64 maxRecordBytes = 1'048'576;

QString readFailure() { return L10n::text(QStringLiteral("Could not read the release information.")); }

std::optional<QString> stringAt(const QJsonObject& record, const char* key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// What one download leaves behind for the task that awaits it.
struct Transfer {
    QFile file;
    // Taken as the bytes are written, so the checksum needs no second read of the archive.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QByteArray buffer;
    qint64 expected = 0;
    qint64 written = 0;
    double published = 0;
    QString writeError;
};

Updater::State stateOf(Updater::Phase phase, double progress = 0)
{
    Updater::State s;
    s.phase = phase;
    s.progress = progress;
    return s;
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

QString Updater::builtInFeed() { return QStringLiteral(KOVANTRI_UPDATE_FEED); }
QString Updater::builtInWebsite() { return QStringLiteral(KOVANTRI_WEBSITE); }
QByteArray Updater::builtInPublicKey()
{
    const QByteArray key = QByteArray::fromBase64(QByteArrayLiteral(KOVANTRI_UPDATE_PUBLIC_KEY));
    return key.size() == 32 ? key : QByteArray();
}
QString Updater::buildVersion()
{
    const QString v = QStringLiteral(KOVANTRI_VERSION);
    return v.isEmpty() ? QStringLiteral("0") : v;
}

Updater::Config Updater::Config::standard()
{
    Platform& platform = Platform::current();
    Config c;
    c.feed = builtInFeed();
    c.website = builtInWebsite();
    c.publicKey = builtInPublicKey();
    c.currentVersion = buildVersion();
    c.defaults = platform.defaults;
    c.installation = platform.installation;
    c.arguments = QCoreApplication::arguments().mid(1);
    return c;
}

Updater::Updater(Clock& clock, QObject* parent)
    : Updater(clock, Config{}, parent)
{
}

Updater::Updater(Clock& clock, Config config, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_config(std::move(config))
{
    if (m_config.defaults)
        m_autoCheck = m_config.defaults->boolean(autoKey).value_or(true);
}

Updater::~Updater()
{
    // Transfers still running end here, while the object is whole; they publish nothing.
    m_closing = true;
    m_network.reset();
}

Updater& Updater::shared()
{
    static auto* updater = new Updater(*Platform::current().clock, Config::standard());
    return *updater;
}

void Updater::setAutoCheck(bool on)
{
    if (m_config.defaults)
        m_config.defaults->setBool(autoKey, on);
    const bool was = m_autoCheck;
    m_autoCheck = on;
    if (was != on)
        emit changed();
}

QNetworkAccessManager* Updater::network()
{
    // Made when first needed: most runs never check before the first due-check.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return m_network.get();
}

QUrl Updater::releasesAPI() const { return QUrl(m_config.feed, QUrl::StrictMode); }

QString Updater::installBlocker() const
{
    if (m_config.publicKey.size() != 32)
        return L10n::text(QStringLiteral("This build of Kovantri cannot install updates: it has no update-signing key."));
    if (!m_config.installation || m_config.installation->updatable() != Installation::Updatable::Yes)
        return L10n::text(
            QStringLiteral("Kovantri is installed where it cannot update itself. Update it with your package manager."));
    return {};
}

void Updater::start()
{
    if (m_hourly)
        return;
    // The version that started this one set its tree aside until now.
    if (m_config.installation) {
        const QString replaced = m_config.installation->replacedTree();
        if (!replaced.isEmpty() && !QDir(replaced).removeRecursively())
            qCDebug(lcUpdate) << "could not remove the replaced tree" << replaced;
    }
    m_first = m_clock.singleShot(firstCheckMs, [this] { checkIfDue(); });
    m_hourly = m_clock.repeating(dueCheckMs, [this] { checkIfDue(); });
}

void Updater::checkIfDue()
{
    if (!m_autoCheck)
        return;
    // A clock set back gives a negative age: that is not six hours either.
    if (m_lastCheck && m_lastCheck->secsTo(m_clock.now()) < checkSpacingSecs)
        return;
    spawn(check(), lcUpdate);
}

void Updater::setState(State state)
{
    if (m_closing || state == m_state)
        return;
    m_state = std::move(state);
    emit changed();
}

void Updater::fail(const QString& text)
{
    State s;
    s.phase = Phase::Failed;
    s.message = text;
    setState(s);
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
        cas += m_config.extraCertificates;
        ssl.setCaCertificates(cas);
        request.setSslConfiguration(ssl);
    }
    return request;
}

QCoro::Task<> Updater::check()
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
    req.setTransferTimeout(requestTimeoutMs);
    QPointer<Updater> self(this);
    QPointer<QNetworkReply> reply = network()->get(req);
    auto body = std::make_shared<QByteArray>();
    auto take = [reply, body] {
        if (!reply)
            return;
        body->append(reply->readAll());
        if (body->size() > maxRecordBytes)
            reply->abort();
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    co_await reply.data();
    if (!self || m_closing || !reply)
        co_return;
    reply->deleteLater();
    take();
    if (body->size() > maxRecordBytes) {
        fail(readFailure());
        co_return;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        fail(reply->errorString());
        co_return;
    }
    if (status.toInt() == 404) {
        fail(L10n::text(QStringLiteral("The update server is not reachable right now.")));
        co_return;
    }
    if (status.toInt() != 200) {
        fail(readFailure());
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

std::optional<Updater::Release> Updater::parse(const QJsonObject& record, const QString& website)
{
    Release r;
    std::optional<QString> version = stringAt(record, "version");
    if (!version)
        version = stringAt(record, "tag_name");
    if (!version)
        return std::nullopt;

    std::optional<QString> download = stringAt(record, "url");
    if (!download)
        download = stringAt(record, "dmg");
    if (!download && record.value(QLatin1String("assets")).isArray()) {
        const QJsonArray assets = record.value(QLatin1String("assets")).toArray();
        bool allObjects = true;
        for (const QJsonValue& a : assets)
            allObjects = allObjects && a.isObject();
        if (allObjects) {
            for (const QJsonValue& a : assets) {
                const std::optional<QString> url = stringAt(a.toObject(), "browser_download_url");
                if (url && url->endsWith(QLatin1String(".tar.gz"))) {
                    download = url;
                    break;
                }
            }
        }
    }
    if (!download)
        return std::nullopt;
    // The scheme as written: QUrl would lower-case "HTTPS" into one it accepts.
    const QUrl url(*download, QUrl::StrictMode);
    if (!download->startsWith(QLatin1String("https:")) || !url.isValid() || url.scheme() != QLatin1String("https")
        || url.host().isEmpty())
        return std::nullopt;
    r.dmg = url;

    r.version = *version;
    if (r.version.startsWith(QLatin1Char('v')))
        r.version.remove(0, 1);

    std::optional<QString> page = stringAt(record, "page");
    if (!page)
        page = stringAt(record, "html_url");
    const QUrl pageUrl = page ? QUrl(*page, QUrl::StrictMode) : QUrl();
    // Opened in the browser: only a web address, never a file or a program's scheme.
    const bool web = pageUrl.isValid() && (pageUrl.scheme() == QLatin1String("https") || pageUrl.scheme() == QLatin1String("http"));
    r.page = web ? pageUrl : QUrl(website);

    std::optional<QString> notes = stringAt(record, "notes");
    if (!notes)
        notes = stringAt(record, "body");
    r.notes = notes.value_or(QString());

    if (const std::optional<QString> sha = stringAt(record, "sha256"))
        r.sha256 = sha->toLower();
    if (const std::optional<QString> sig = stringAt(record, "signature"))
        r.signature = QByteArray::fromBase64(sig->toLatin1());
    return r;
}

bool Updater::isNewer(const QString& a, const QString& than)
{
    auto numbers = [](const QString& text) {
        QList<qint64> out;
        for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 n = piece.toLongLong(&ok, 10);
            out << (ok ? n : 0);
        }
        return out;
    };
    const QList<qint64> x = numbers(a);
    const QList<qint64> y = numbers(than);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i] : 0;
        const qint64 q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p > q;
    }
    return false;
}

void Updater::install()
{
    if (!m_latest || m_installing)
        return;
    spawn(downloadAndInstall(*m_latest), lcUpdate);
}

namespace {

// Marks an install as running for as long as its task lives, however it ends.
struct InstallingMark {
    QPointer<QObject> owner;
    bool* flag;
    explicit InstallingMark(QObject* o, bool* f) : owner(o), flag(f) { *flag = true; }
    ~InstallingMark()
    {
        if (owner)
            *flag = false;
    }
};

} // namespace

QCoro::Task<> Updater::downloadAndInstall(Release release)
{
    QPointer<Updater> self(this);
    InstallingMark mark(this, &m_installing);
    setState(stateOf(Phase::Downloading));

    const QString blocker = installBlocker();
    if (!blocker.isEmpty()) {
        fail(blocker);
        co_return;
    }
    const QString base = m_config.workFolder.isEmpty() ? QDir::tempPath() : m_config.workFolder;
    const QString work = base + QStringLiteral("/kova-update-") + uuidText();
    if (!QDir().mkpath(work)) {
        fail(QStringLiteral("cannot create %1").arg(work));
        co_return;
    }
    const QString archive = work + QStringLiteral("/update.tar.gz");

    std::optional<QString> failure;
    QString sha256;
    try {
        sha256 = co_await download(release.dmg, archive);
    } catch (const UpdateError& e) {
        failure = e.text;
    }
    if (!self || m_closing)
        co_return;
    if (!failure) {
        try {
            // Both checks are required: a record without a checksum or a signature installs nothing.
            if (!release.sha256)
                throw UpdateError(L10n::text(QStringLiteral("The release information has no checksum. Not installed.")));
            if (sha256 != *release.sha256)
                throw UpdateError(L10n::text(QStringLiteral("The download is damaged (checksum mismatch). Not installed.")));
            setState(stateOf(Phase::Installing));
            if (!ReleaseArchive::signedBy(archive, release.signature, m_config.publicKey))
                throw UpdateError(
                    L10n::text(QStringLiteral("The downloaded app is not signed by Kovantri's developer. Not installed.")));

            // Unpacked beside the installed tree, so the swap is a rename on one file system.
            Installation& installation = *m_config.installation;
            const QFileInfo root(installation.root());
            const QString id = uuidText();
            const QString fresh = root.absolutePath() + QStringLiteral("/.kovantri-new-") + id;
            const QString aside = root.absolutePath() + QStringLiteral("/.kovantri-old-") + id;
            try {
                ReleaseArchive::extract(archive, fresh);
                if (!QFileInfo(fresh + QLatin1Char('/') + installation.programPath()).isExecutable())
                    throw UpdateError(L10n::text(QStringLiteral("The download does not contain the app.")));
                const QString swapped = installation.exchange(fresh, root.absoluteFilePath());
                if (!swapped.isEmpty())
                    throw UpdateError(swapped);
            } catch (...) {
                QDir(fresh).removeRecursively();
                throw;
            }
            // The old tree stays until the new program has started (it removes it then).
            QString replaced = aside;
            if (!QDir().rename(fresh, aside))
                replaced = fresh;
            QDir(work).removeRecursively();
            qCDebug(lcUpdate) << "installed" << release.version << "- starting it";
            const QString why = installation.restart(m_config.arguments, replaced);
            if (!why.isEmpty()) {
                // The new program cannot be started: the old tree goes back in place.
                installation.exchange(replaced, root.absoluteFilePath());
                QDir(replaced).removeRecursively();
                throw UpdateError(why);
            }
        } catch (const UpdateError& e) {
            failure = e.text;
        }
    }
    if (failure) {
        QDir(work).removeRecursively();
        fail(*failure);
    }
}

QCoro::Task<QString> Updater::download(QUrl url, QString path)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->file.setFileName(path);
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateError(transfer->file.errorString());

    QPointer<Updater> self(this);
    QPointer<QNetworkReply> reply = network()->get(request(url));
    reply->setReadBufferSize(4 * writeBlock);
    auto flush = [transfer](bool last) {
        if (transfer->buffer.isEmpty() || !transfer->writeError.isEmpty())
            return false;
        if (transfer->file.write(transfer->buffer) != transfer->buffer.size()) {
            transfer->writeError = transfer->file.errorString();
            return false;
        }
        transfer->hash.addData(transfer->buffer);
        transfer->written += transfer->buffer.size();
        transfer->buffer.clear();
        return !last;
    };
    auto take = [this, self, reply, transfer, flush] {
        if (!self || !reply)
            return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            reply->readAll();
            return;
        }
        if (transfer->expected == 0)
            transfer->expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        transfer->buffer += reply->readAll();
        if (transfer->buffer.size() < writeBlock)
            return;
        if (!flush(false))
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
    co_await reply.data();
    if (!self || m_closing || !reply)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    reply->deleteLater();
    take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        throw UpdateError(reply->errorString());
    if (status.toInt() != 200)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    flush(true);
    transfer->file.close();
    if (!transfer->writeError.isEmpty())
        throw UpdateError(transfer->writeError);
    // A body cut short of its announced length is not the release, whatever else comes of it.
    if (transfer->expected > 0 && transfer->written != transfer->expected)
        throw UpdateError(L10n::text(QStringLiteral("Download failed.")));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateError(reply->errorString());
    co_return QString::fromLatin1(transfer->hash.result().toHex());
}

} // namespace kov
