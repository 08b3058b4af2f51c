#include "platform/Defaults.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <cerrno>
#include <cstdio> // renameat2
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kov {

std::optional<bool> Defaults::boolean(const QString& key) const
{
    const auto v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> Defaults::number(const QString& key) const
{
    const auto v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const auto v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> Defaults::stringList(const QString& key) const
{
    const auto v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const auto s = string(key);
    if (!s)
        return std::nullopt;
    return s->toUtf8();
}

void Defaults::setStringList(const QString& key, const QStringList& v)
{
    setValue(key, QJsonArray::fromStringList(v));
}

QJsonValue Defaults::mergeJson(const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs, bool oursNewer)
{
    if (ours == theirs || theirs == base)
        return ours;
    if (ours == base)
        return theirs;
    if (!ours.isObject() || !theirs.isObject())
        return oursNewer ? ours : theirs;
    const QJsonObject b = base.toObject(), o = ours.toObject(), t = theirs.toObject();
    QStringList names = b.keys() + o.keys() + t.keys();
    names.removeDuplicates();
    QJsonObject merged;
    for (const QString& name : names) {
        const QJsonValue v = mergeJson(b.value(name), o.value(name), t.value(name), oursNewer);
        if (!v.isUndefined())
            merged.insert(name, v);
    }
    return merged;
}

QJsonValue Defaults::merge(const QString& key, const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs,
                           bool oursNewer) const
{
    const auto it = m_merges.constFind(key);
    return it != m_merges.cend() ? (*it)(base, ours, theirs, oursNewer) : mergeJson(base, ours, theirs, oursNewer);
}

void Defaults::setSaveError(const QString& error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    emit statusChanged();
}

void Defaults::setMovedAsidePath(const QString& path)
{
    if (m_movedAsidePath == path)
        return;
    m_movedAsidePath = path;
    emit statusChanged();
}

// ---- MemoryDefaults -------------------------------------------------------

void MemoryDefaults::setValue(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    emit changed(key);
}

void MemoryDefaults::remove(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    emit changed(key);
}

// ---- FileDefaults ---------------------------------------------------------

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A file descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; the close's own error (the last chance to hear of a failed write).
    int close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

FileDefaults::Stamp stampOf(const struct stat& st)
{
    FileDefaults::Stamp s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

QDateTime stampTime(const FileDefaults::Stamp& s)
{
    return QDateTime::fromMSecsSinceEpoch(s.mtimeNs / 1000000, Qt::UTC);
}

// Renames without replacing what is already at `to`; false with errno set otherwise.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails rather than replace.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    return ::unlink(from.constData()) == 0;
}

// The save's temporary next to target, named after the process that writes it, so the
// next start can tell a crashed save's leftover from a save in progress.
QString temporaryFor(const QString& target, qint64 pid)
{
    return target + QStringLiteral(".tmp-") + QString::number(pid);
}

// Writes bytes to a temporary beside target and renames it over target: a reader sees
// the old file or the new one, never a part. Any failure (a short write included) leaves
// target as it was and removes the temporary. Returns the error, empty on success.
QString replaceAtomically(const QString& target, const QByteArray& bytes, FileDefaults::Stamp& stamp)
{
    const QByteArray tmp = QFile::encodeName(temporaryFor(target, ::getpid()));
    const QByteArray dest = QFile::encodeName(target);
    ::unlink(tmp.constData()); // an earlier process that had our id
    Fd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return errnoText(errno);
    auto fail = [&](int error) {
        fd.close();
        ::unlink(tmp.constData());
        return errnoText(error);
    };
    // The file keeps the permissions it had.
    struct stat old {};
    if (::stat(dest.constData(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail(errno);
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        p += n;
        left -= n;
    }
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errno);
    if (const int error = fd.close()) {
        ::unlink(tmp.constData());
        return errnoText(error);
    }
    if (::rename(tmp.constData(), dest.constData()) != 0) {
        const int error = errno;
        ::unlink(tmp.constData());
        return errnoText(error);
    }
    // The rename itself reaches the disk with the folder.
    Fd dir(::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
    stamp = stampOf(st);
    return {};
}

bool processAlive(qint64 pid)
{
    return pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Temporaries of saves that never finished (the process died midway). A save in progress
// belongs to a live process and is recent; anything else is left over.
void removeStaleTemporaries(const QString& target)
{
    // File times are real time, whatever clock the program runs on.
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfo info(target);
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                      + QStringLiteral("\\.tmp-(\\d+)$"));
    QDir dir(info.absolutePath());
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const auto match = pattern.match(entry.fileName());
        if (!match.hasMatch() || entry.isSymLink())
            continue;
        const bool old = entry.lastModified().secsTo(now) > 600;
        if (old || !processAlive(match.captured(1).toLongLong()))
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

QString FileDefaults::standardPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kovantri/defaults.json");
}

FileDefaults::FileDefaults(QString path, Clock& clock, QObject* parent)
    : Defaults(parent)
    , m_path(std::move(path))
    , m_clock(clock)
{
    load();
    // Quitting (also on a termination signal) writes what the timer has not written yet.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

FileDefaults::~FileDefaults()
{
    // Last chance for pending changes; nobody is left to hear about merged ones.
    const QSignalBlocker quiet(this);
    flush();
}

FileDefaults::ReadResult FileDefaults::read() const
{
    ReadResult r;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat link {};
    if (::lstat(native.constData(), &link) != 0) {
        // Nothing there (a file where the folder should be included): the save says why.
        r.outcome = errno == ENOENT || errno == ENOTDIR ? Read::Missing : Read::Failed;
        r.error = errnoText(errno);
        return r;
    }
    // Non-blocking, so a FIFO in its place cannot hang the start.
    Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        // A dangling link is not ours to replace either.
        r.outcome = errno == ENOENT ? Read::NotAFile : Read::Failed;
        r.error = errnoText(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        r.outcome = Read::Failed;
        r.error = errnoText(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.outcome = Read::NotAFile;
        r.error = QStringLiteral("it is not a regular file");
        return r;
    }
    r.stamp = stampOf(st);
    r.outcome = Read::Unreadable;
    if (st.st_size > maxFileSize)
        return r;
    // Read to the end but never past the limit: the file may grow while we read.
    QByteArray bytes(maxFileSize + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.outcome = Read::Failed;
            r.error = errnoText(errno);
            return r;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxFileSize)
        return r;
    bytes.truncate(got);
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error == QJsonParseError::NoError && doc.isObject()) {
        r.outcome = Read::Ok;
        r.object = doc.object();
    }
    return r;
}

void FileDefaults::load()
{
    removeStaleTemporaries(m_path);
    const QString target = QFileInfo(m_path).isSymLink() ? QFileInfo(m_path).canonicalFilePath() : QString();
    if (!target.isEmpty() && QFileInfo(target).absolutePath() != QFileInfo(m_path).absolutePath())
        removeStaleTemporaries(target);

    const ReadResult r = read();
    switch (r.outcome) {
    case Read::Missing:
        break;
    case Read::Ok:
        m_values = m_disk = r.object;
        m_stamp = r.stamp;
        break;
    case Read::Unreadable:
        moveAside();
        break;
    case Read::NotAFile:
    case Read::Failed:
        // Unreadable for now (permissions), or something that is not a file at all: work
        // in memory and never replace it.
        m_keepInMemory = true;
        setSaveError(r.error);
        break;
    }
    watch();
}

bool FileDefaults::moveAside()
{
    // Keep the user's file under a name that no earlier backup has, even from the same second.
    const QString stamp = m_clock.now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_path + QStringLiteral(".unreadable-") + stamp;
    const QByteArray from = QFile::encodeName(m_path);
    for (int n = 1; n < 1000; ++n) {
        const QString backup = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (renameNoReplace(from, QFile::encodeName(backup))) {
            setMovedAsidePath(backup);
            m_disk = {};
            m_stamp = {};
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    m_keepInMemory = true;
    setSaveError(QStringLiteral("the unreadable settings file could not be moved aside (%1)").arg(errnoText(errno)));
    return false;
}

void FileDefaults::watch()
{
    if (m_keepInMemory)
        return;
    // The folder too: a save by rename replaces the file the watch was on.
    m_watcher = new QFileSystemWatcher(this);
    const QFileInfo info(m_path);
    if (info.dir().exists())
        m_watcher->addPath(info.absolutePath());
    if (info.exists())
        m_watcher->addPath(m_path);
    auto check = [this] {
        takeOutsideChanges();
        if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
            m_watcher->addPath(m_path);
    };
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, check);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, check);
}

void FileDefaults::takeOutsideChanges()
{
    if (m_keepInMemory)
        return;
    {
        struct stat st {};
        const bool exists = ::stat(QFile::encodeName(m_path).constData(), &st) == 0;
        if (exists ? m_stamp.exists && stampOf(st) == m_stamp : !m_stamp.exists)
            return;
    }
    const ReadResult r = read();
    QJsonObject theirs;
    switch (r.outcome) {
    case Read::Ok:
        theirs = r.object;
        break;
    case Read::Missing:
        // Removed under us: what we hold is written again in full.
        m_disk = {};
        m_stamp = {};
        return;
    case Read::Unreadable:
        moveAside();
        return;
    case Read::NotAFile:
    case Read::Failed:
        m_keepInMemory = true;
        m_disk = {};
        setSaveError(r.error);
        return;
    }

    const QDateTime theirTime = stampTime(r.stamp);
    QStringList all = m_values.keys() + m_disk.keys() + theirs.keys();
    all.removeDuplicates();
    QStringList adopted;
    for (const QString& key : all) {
        const QJsonValue base = m_disk.value(key);
        const QJsonValue ours = m_values.value(key);
        const QJsonValue their = theirs.value(key);
        QJsonValue merged;
        if (ours == their || their == base)
            merged = ours;
        else if (ours == base)
            merged = their;
        else
            merged = merge(key, base, ours, their, m_changedAt.value(key) > theirTime);
        if (merged == ours)
            continue;
        if (merged.isUndefined())
            m_values.remove(key);
        else
            m_values.insert(key, merged);
        adopted << key;
    }
    m_disk = theirs;
    m_stamp = r.stamp;
    for (auto it = m_changedAt.begin(); it != m_changedAt.end();) {
        if (m_values.value(it.key()) == m_disk.value(it.key()))
            it = m_changedAt.erase(it);
        else
            ++it;
    }
    if (m_values != m_disk)
        scheduleWrite();
    for (const QString& key : adopted)
        emit changed(key);
}

void FileDefaults::scheduleWrite()
{
    if (m_keepInMemory || (m_writeTimer && m_writeTimer->isActive()))
        return;
    m_writeTimer = m_clock.singleShot(writeIntervalMs, [this] { write(false); });
}

bool FileDefaults::write(bool waitForLock)
{
    if (m_writeTimer)
        m_writeTimer->cancel();
    if (m_keepInMemory)
        return m_values == m_disk;

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        setSaveError(QStringLiteral("its folder cannot be made"));
        return false;
    }
    // Another process saving the same file (the command line while the app runs) waits for
    // this save to end, so neither replaces the other's file unseen.
    Fd dir(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool locked = dir.valid() && ::flock(dir.get(), LOCK_EX | LOCK_NB) == 0;
    if (!locked && dir.valid() && errno == EWOULDBLOCK) {
        if (!waitForLock) {
            scheduleWrite();
            return true;
        }
        // A save takes milliseconds; a holder that never lets go is not worth losing changes for.
        for (int i = 0; i < 200 && !locked; ++i) {
            const struct timespec pause {0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
            locked = ::flock(dir.get(), LOCK_EX | LOCK_NB) == 0;
        }
    }

    takeOutsideChanges();
    if (m_keepInMemory)
        return m_values == m_disk;
    if (m_values == m_disk && (m_stamp.exists || m_values.isEmpty())) {
        setSaveError({});
        return true;
    }
    // A symbolic link (a dotfiles folder) keeps pointing at the file it named.
    const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : m_path;
    Stamp stamp;
    const QString error = replaceAtomically(target, QJsonDocument(m_values).toJson(QJsonDocument::Indented), stamp);
    if (!error.isEmpty()) {
        setSaveError(error);
        return false;
    }
    ++m_fileWrites;
    m_disk = m_values;
    m_stamp = stamp;
    m_changedAt.clear();
    if (m_writeTimer)
        m_writeTimer->cancel();
    setSaveError({});
    if (m_watcher && m_watcher->directories().isEmpty())
        m_watcher->addPath(info.absolutePath());
    return true;
}

bool FileDefaults::flush() { return write(true); }

void FileDefaults::touched(const QString& key)
{
    m_changedAt.insert(key, m_clock.now());
    scheduleWrite();
}

void FileDefaults::setValue(const QString& key, const QJsonValue& value)
{
    if (m_values.value(key) != value) {
        m_values.insert(key, value);
        touched(key);
    }
    emit changed(key);
}

void FileDefaults::remove(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    touched(key);
    emit changed(key);
}

} // namespace kov
