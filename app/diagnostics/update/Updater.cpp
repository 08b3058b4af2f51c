#include "app/diagnostics/update/Updater.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/core/NetworkParts.h"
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
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
std::optional<QString> stringAt(const QJsonObject& record, const char* key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The saved version of an unpacked release tree: one line of a regular file inside it.
QString treeVersion(const QString& tree)
{
    const QString name = treeVersionFile();
    const QFileInfo info(tree + QLatin1Char('/') + name);
    if (ReleaseArchive::resolvedInside(tree, name) != name || info.isSymLink() || !info.isFile() || info.size() > 256)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString version = QString::fromUtf8(file.readAll()).trimmed();
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    return version;
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Removes the entry name of the folder parent and, for a folder, all below it; whether it is
// gone. Links are never followed: a link is removed as a link, and nothing it leads to is
// touched. A release may hold folders that nobody may write, which a normal user could not
// empty: the user's own folders are given owner read, write and search first. Ends early,
// leaving the rest, once *stop is set.
bool removeEntry(int parent, const char* name, const std::atomic<bool>* stop)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    bool all = true;
    for (const QByteArray& entry : names) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            all = false;
            break;
        }
        all = removeEntry(::dirfd(dir), entry.constData(), stop) && all;
    }
    ::closedir(dir);
    return all && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Removes a tree the updater made or left behind. A tree that cannot go stays, and the log
// says so; one left because the program quits stays for the next start.
void removeTree(const QString& path, const std::atomic<bool>* stop = nullptr)
{
    const QFileInfo info(path);
    const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool gone = parent >= 0 && removeEntry(parent, QFile::encodeName(info.fileName()).constData(), stop);
    if (parent >= 0)
        ::close(parent);
    if (!gone && !(stop && stop->load()))
        qCWarning(lcUpdate) << "could not remove" << path;
}

// What earlier runs of the updater left behind, by the installation's rules.
QStringList leftoversOf(const Installation& installation, const QString& workBase)
{
    QStringList gone = installation.leftOvers(workBase);
    // The tree replaced by the install that started this process, told by that process.
    const QString replaced = installation.replacedTree();
    if (!replaced.isEmpty() && !gone.contains(replaced))
        gone << replaced;
    return gone;
}

} // namespace

Updater::State Updater::stateOf(Phase phase, double progress)
{
    State s;
    s.phase = phase;
    s.progress = progress;
    return s;
}

QString Updater::readFailure() { return L10n::text(QStringLiteral("Could not read the release information.")); }

QString Updater::networkMissing() const
{
    return L10n::format(
        L10n::text(QStringLiteral("The network part of Kovantri is missing or cannot be loaded (%@): updates cannot be checked.")),
        {QString::fromLocal8Bit(networkModulePath())});
}

const NetworkParts* Updater::parts() const { return m_config.networkParts ? m_config.networkParts() : networkParts(); }

QString Updater::keptRecordKey() { return QStringLiteral("updates.keptAfterFailedStart"); }

void Updater::readKeptRecord()
{
    if (!m_config.defaults)
        return;
    const QJsonValue value = m_config.defaults->value(keptRecordKey());
    if (value.isUndefined() || value.isNull())
        return;
    // Told once, by the start that follows it.
    m_config.defaults->remove(keptRecordKey());
    const QJsonObject record = value.toObject();
    const QString kept = record.value(QLatin1String("kept")).toString();
    if (kept != m_config.currentVersion)
        return;
    m_state.phase = Phase::Failed;
    m_state.message = L10n::format(L10n::text(QStringLiteral("Version %@ was installed but could not start (%@), so Kovantri %@ was kept.")),
                                   {record.value(QLatin1String("failed")).toString(), record.value(QLatin1String("why")).toString(), kept});
}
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
    readKeptRecord();
    // A download under way must not leave its part behind when the program quits.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Updater::stop);
}

Updater::~Updater()
{
    // Transfers still running end here, while the object is whole; they publish nothing.
    stop();
    m_network.reset();
}

void Updater::stop()
{
    m_closing = true;
    m_stopRemoval->store(true);
    if (m_removal)
        m_removal->wait();
    // Each transfer ends at once (QNetworkReply::abort, by name: only the network parts know
    // the type); its task removes what it wrote as it ends.
    if (m_network) {
        const QObjectList transfers = m_network->children();
        for (QObject* transfer : transfers) {
            if (transfer->inherits("QNetworkReply"))
                QMetaObject::invokeMethod(transfer, "abort", Qt::DirectConnection);
        }
    }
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

QUrl Updater::releasesAPI() const { return QUrl(m_config.feed, QUrl::StrictMode); }

QString Updater::installBlocker() const
{
    if (m_config.publicKey.size() != 32)
        return L10n::text(QStringLiteral("This build of Kovantri cannot install updates: it has no update-signing key."));
    const Installation::Updatable updatable =
        m_config.installation ? m_config.installation->updatable() : Installation::Updatable::NotOwnTree;
    if (updatable == Installation::Updatable::NotWritable)
        return L10n::text(QStringLiteral("Kovantri cannot update itself: its folder is not writable for you."));
    if (updatable != Installation::Updatable::Yes)
        return L10n::text(
            QStringLiteral("Kovantri is installed where it cannot update itself. Update it with your package manager."));
    return {};
}

QString Updater::workBase() const { return m_config.workFolder.isEmpty() ? QDir::tempPath() : m_config.workFolder; }

void Updater::removeLeftovers()
{
    if (m_leftoversRemoved || !m_config.installation)
        return;
    m_leftoversRemoved = true;
    // Links inside are removed as links: nothing outside the folder is touched.
    for (const QString& path : leftoversOf(*m_config.installation, workBase()))
        removeTree(path);
}

void Updater::removeLeftoversInBackground()
{
    if (m_leftoversRemoved || !m_config.installation || m_stopRemoval->load())
        return;
    m_leftoversRemoved = true;
    const Installation* installation = m_config.installation;
    m_removal = QThread::create([installation, base = workBase(), stop = m_stopRemoval] {
        for (const QString& path : leftoversOf(*installation, base)) {
            if (stop->load())
                return;
            removeTree(path, stop.get());
        }
    });
    m_removal->setParent(this);
    connect(m_removal, &QThread::finished, this, [this] {
        m_removal->deleteLater();
        m_removal = nullptr;
        emit leftoversRemoved();
    });
    m_removal->start(QThread::LowPriority);
}

void Updater::start()
{
    if (m_hourly)
        return;
    removeLeftoversInBackground();
    m_first = m_clock.singleShot(firstCheckMs, [this] { checkIfDue(); });
    m_hourly = m_clock.repeating(dueCheckMs, [this] { checkIfDue(); });
}

QCoro::Task<> Updater::check()
{
    if (const NetworkParts* network = parts()) {
        co_await network->updaterCheck(*this);
        co_return;
    }
    // Without the network parts there is nothing to ask (the warning says why).
    if (m_state.phase == Phase::Downloading)
        co_return;
    m_lastCheck = m_clock.now();
    fail(networkMissing());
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
    // A size that is no whole positive number of bytes says nothing.
    const QJsonValue size = record.value(QLatin1String("size"));
    if (size.isDouble() && size.toDouble() >= 1 && size.toDouble() <= 9e15 && size.toDouble() == double(qint64(size.toDouble())))
        r.size = qint64(size.toDouble());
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
    if (!m_latest || m_installing || m_restart)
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
    // Only what the feed offers as newer is fetched at all; the archive must then say the same.
    if (!isNewer(release.version, m_config.currentVersion)) {
        fail(L10n::format(L10n::text(QStringLiteral("Version %@ is not newer than the running one. Not installed.")),
                          {release.version}));
        co_return;
    }
    const QString work = workBase() + QLatin1Char('/') + workFolderPrefix() + uuidText();
    if (!QDir().mkpath(work)) {
        fail(L10n::format(L10n::text(QStringLiteral("The download could not be saved: %@. Not installed.")), {work}));
        co_return;
    }
    const auto workInUse = m_config.installation->markInUse(work);
    const QString archive = work + QStringLiteral("/update.tar.gz");

    std::optional<QString> failure;
    QString sha256;
    try {
        const qint64 cap = std::min(release.size.value_or(m_config.maxDownloadBytes), m_config.maxDownloadBytes);
        const NetworkParts* network = parts();
        if (!network)
            throw UpdateError(networkMissing());
        sha256 = co_await network->updaterDownload(*this, release.dmg, archive, cap);
    } catch (const UpdateError& e) {
        failure = e.text;
    }
    if (!self || m_closing) {
        // The program quits: nothing of the download stays for the next start to find.
        removeTree(work);
        co_return;
    }
    if (!failure) {
        try {
            // Both checks are required: a record without a checksum or a signature installs nothing.
            if (!release.sha256)
                throw UpdateError(L10n::text(QStringLiteral("The release information has no checksum. Not installed.")));
            if (sha256 != *release.sha256)
                throw UpdateError(L10n::text(QStringLiteral("The download is damaged (checksum mismatch). Not installed.")));
            setState(stateOf(Phase::Installing));
            switch (ReleaseArchive::signedBy(archive, release.signature, m_config.publicKey)) {
            case ReleaseArchive::Signature::Good:
                break;
            case ReleaseArchive::Signature::Bad:
                throw UpdateError(
                    L10n::text(QStringLiteral("The downloaded app is not signed by Kovantri's developer. Not installed.")));
            case ReleaseArchive::Signature::Unverifiable:
                throw UpdateError(L10n::format(
                    L10n::text(QStringLiteral("The signature of the download could not be checked: %@ cannot be loaded. Not installed.")),
                    {ReleaseArchive::signatureLibrary()}));
            }

            // Unpacked beside the installed tree, so the swap is a rename on one file system.
            Installation& installation = *m_config.installation;
            const QFileInfo root(installation.root());
            const QString id = uuidText();
            const QString fresh = root.absolutePath() + QLatin1Char('/') + newTreePrefix() + id;
            const QString aside = root.absolutePath() + QLatin1Char('/') + oldTreePrefix() + id;
            std::shared_ptr<void> freshInUse;
            try {
                if (QDir().mkpath(fresh))
                    freshInUse = installation.markInUse(fresh);
                ReleaseArchive::extract(archive, fresh);
                // The program itself, not a link to one: a link could lead anywhere later.
                const QString program = installation.programPath();
                const QFileInfo programFile(fresh + QLatin1Char('/') + program);
                if (ReleaseArchive::resolvedInside(fresh, program) != program || programFile.isSymLink()
                    || !programFile.isFile() || !programFile.isExecutable())
                    throw UpdateError(L10n::text(QStringLiteral("The download does not contain the app.")));
                // The signature covers the archive, not the feed: an older signed archive under
                // a newer record is a replay, and is refused by the version it carries.
                const QString carried = treeVersion(fresh);
                if (carried.isEmpty())
                    throw UpdateError(L10n::text(QStringLiteral("The download does not contain the app.")));
                if (carried != release.version)
                    throw UpdateError(L10n::format(
                        L10n::text(QStringLiteral("The download is version %@, not the one announced. Not installed.")), {carried}));
                if (!isNewer(carried, m_config.currentVersion))
                    throw UpdateError(L10n::format(
                        L10n::text(QStringLiteral("Version %@ is not newer than the running one. Not installed.")), {carried}));
                const QString swapped = installation.exchange(fresh, root.absoluteFilePath());
                if (!swapped.isEmpty())
                    throw UpdateError(swapped);
            } catch (...) {
                removeTree(fresh);
                throw;
            }
            // The old tree stays until the new program has started (it removes it then).
            QString replaced = aside;
            if (!QDir().rename(fresh, aside))
                replaced = fresh;
            removeTree(work);
            qCDebug(lcUpdate) << "installed" << release.version << "- quitting to start it";
            // The program ends as a user's quit ends it (the audio output goes back, the
            // takeover stops, the settings are written), and only then starts the new one.
            m_restart = PendingRestart{root.absoluteFilePath(), replaced, release.version, installation.markInUse(replaced)};
            if (m_config.quit)
                m_config.quit();
            else
                QCoreApplication::quit();
        } catch (const UpdateError& e) {
            failure = e.text;
        }
    }
    if (failure) {
        removeTree(work);
        fail(*failure);
    }
}

void Updater::continueRestart()
{
    if (!m_restart || !m_config.installation)
        return;
    const PendingRestart restart = *std::exchange(m_restart, std::nullopt);
    Installation& installation = *m_config.installation;
    const QString why = installation.restart(m_config.arguments, restart.replaced);
    if (why.isEmpty())
        return;
    // The new program cannot be started: the old tree goes back in place, and starts again.
    qCWarning(lcUpdate) << "the installed release did not start:" << why;
    installation.exchange(restart.replaced, restart.root);
    removeTree(restart.replaced);
    // The restarted program tells the user in its Updates section (readKeptRecord).
    if (m_config.defaults) {
        QJsonObject record;
        record.insert(QStringLiteral("kept"), m_config.currentVersion);
        record.insert(QStringLiteral("failed"), restart.version);
        record.insert(QStringLiteral("why"), why);
        m_config.defaults->setValue(keptRecordKey(), record);
        if (!m_config.defaults->flush())
            qCWarning(lcUpdate) << "could not save the record of the failed start";
    }
    fail(L10n::format(L10n::text(QStringLiteral("Version %@ was installed but could not start (%@), so Kovantri %@ was kept.")),
                      {restart.version, why, m_config.currentVersion}));
    const QString again = installation.restart(m_config.arguments, {});
    if (!again.isEmpty())
        qCWarning(lcUpdate) << "the previous release did not start either:" << again;
}

} // namespace kov
