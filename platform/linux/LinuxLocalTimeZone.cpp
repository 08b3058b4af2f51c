#include "platform/linux/LinuxLocalTimeZone.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <QtEndian>

#include <algorithm>
#include <optional>
#include <vector>

namespace kov {

namespace {

// A zone file is a few kilobytes; anything larger is not one and is not read whole.
constexpr qint64 maxZoneFileBytes = 1 << 20;

// What a zone file (RFC 8536) says of local time: its transitions, the offset each one
// brings in, and the rule for the times after the last.
struct ZoneFile {
    std::vector<qint64> transitions;
    std::vector<quint8> typeOfTransition;
    std::vector<qint32> offsets;
    QByteArray rule;

    // The offset the file's own data give at a moment; none when the moment lies past the
    // last transition and the rule decides.
    std::optional<qint32> offsetAt(qint64 t) const
    {
        if (transitions.empty() || t < transitions.front()) {
            // Before the first transition (or with none) the first type holds, unless a rule
            // speaks for every time.
            if (transitions.empty() && !rule.isEmpty())
                return std::nullopt;
            return offsets.front();
        }
        const auto after = std::upper_bound(transitions.begin(), transitions.end(), t);
        if (after == transitions.end() && !rule.isEmpty())
            return std::nullopt;
        return offsets[typeOfTransition[size_t(after - transitions.begin()) - 1]];
    }

    static std::optional<ZoneFile> parse(const QByteArray& data)
    {
        struct Counts {
            quint32 isut, isstd, leap, time, type, chars;
        };
        const auto header = [&data](qsizetype at) -> std::optional<Counts> {
            if (data.size() < at + 44 || !data.mid(at, 4).startsWith("TZif"))
                return std::nullopt;
            const auto* c = reinterpret_cast<const uchar*>(data.constData()) + at + 20;
            return Counts{qFromBigEndian<quint32>(c), qFromBigEndian<quint32>(c + 4), qFromBigEndian<quint32>(c + 8),
                          qFromBigEndian<quint32>(c + 12), qFromBigEndian<quint32>(c + 16),
                          qFromBigEndian<quint32>(c + 20)};
        };
        const auto blockSize = [](const Counts& n, qint64 timeBytes) {
            return qint64(n.time) * timeBytes + n.time + qint64(n.type) * 6 + n.chars + qint64(n.leap) * (timeBytes + 4)
                + n.isstd + n.isut;
        };
        const std::optional<Counts> first = header(0);
        if (!first)
            return std::nullopt;
        // Counts this large belong to no zone file; they would only make the sums run over.
        const auto sane = [](const Counts& n) {
            return n.time < 100000 && n.type > 0 && n.type < 256 && n.chars < 10000 && n.leap < 10000 && n.isstd < 256
                && n.isut < 256;
        };
        if (!sane(*first))
            return std::nullopt;
        const char version = data.at(4);
        qsizetype at = 44;
        Counts n = *first;
        qint64 timeBytes = 4;
        if (version >= '2') {
            // The 64-bit data follow the 32-bit data, which older readers take.
            at += blockSize(*first, 4);
            const std::optional<Counts> second = header(at);
            if (!second || !sane(*second))
                return std::nullopt;
            n = *second;
            at += 44;
            timeBytes = 8;
        }
        if (data.size() < at + blockSize(n, timeBytes))
            return std::nullopt;
        const auto* p = reinterpret_cast<const uchar*>(data.constData()) + at;
        ZoneFile zone;
        for (quint32 i = 0; i < n.time; ++i, p += timeBytes)
            zone.transitions.push_back(timeBytes == 8 ? qFromBigEndian<qint64>(p) : qFromBigEndian<qint32>(p));
        for (quint32 i = 0; i < n.time; ++i, ++p) {
            if (*p >= n.type)
                return std::nullopt;
            zone.typeOfTransition.push_back(*p);
        }
        for (quint32 i = 0; i < n.type; ++i, p += 6)
            zone.offsets.push_back(qFromBigEndian<qint32>(p));
        if (!std::is_sorted(zone.transitions.begin(), zone.transitions.end()))
            return std::nullopt;
        if (version >= '2') {
            // The footer: the rule between two newlines; empty when the file has none.
            const qsizetype footer = at + blockSize(n, timeBytes);
            const qsizetype end = data.indexOf('\n', footer + 1);
            if (footer < data.size() && data.at(footer) == '\n' && end > footer)
                zone.rule = data.mid(footer + 1, end - footer - 1);
        }
        return zone;
    }
};

} // namespace

LinuxLocalTimeZone::LinuxLocalTimeZone(QString localtimePath, QString zoneinfoPath, QObject* parent)
    : LocalTimeZone(parent)
    , m_path(std::move(localtimePath))
    , m_zoneinfo(std::move(zoneinfoPath))
{
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    if (QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    m_tzSet = qEnvironmentVariableIsSet("TZ");
    m_seen = fingerprint();
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &LinuxLocalTimeZone::look);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &LinuxLocalTimeZone::look);
}

QByteArray LinuxLocalTimeZone::zoneIdOfLink(const QString& linkTarget)
{
    static const QString marker = QStringLiteral("zoneinfo/");
    const qsizetype at = linkTarget.lastIndexOf(marker);
    if (at < 0)
        return {};
    QString id = linkTarget.mid(at + marker.size());
    for (const QLatin1String variant : {QLatin1String("posix/"), QLatin1String("right/")}) {
        if (id.startsWith(variant))
            id = id.mid(variant.size());
    }
    return id.toUtf8();
}

QByteArray LinuxLocalTimeZone::zoneIdOfContent(const QString& root, const QByteArray& content)
{
    if (content.isEmpty() || root.isEmpty())
        return {};
    QStringList same;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.size() != content.size())
            continue;
        const QString id = QDir(root).relativeFilePath(path);
        // posix/ and right/ repeat the database; localtime and posixrules are no zone's name.
        if (id.startsWith(QLatin1String("posix/")) || id.startsWith(QLatin1String("right/"))
            || id == QLatin1String("localtime") || id == QLatin1String("posixrules") || !id.front().isUpper())
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.read(maxZoneFileBytes) == content)
            same << id;
    }
    if (same.isEmpty())
        return {};
    std::sort(same.begin(), same.end());
    return same.first().toUtf8();
}

QByteArray LinuxLocalTimeZone::copiedZoneId() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.read(maxZoneFileBytes);
    if (!m_copyLooked || content != m_copyContent) {
        m_copyLooked = true;
        m_copyContent = content;
        m_copyZone = zoneIdOfContent(m_zoneinfo, content);
    }
    return m_copyZone;
}

QTimeZone LinuxLocalTimeZone::zoneOfFile(const QByteArray& content, qint64 atSecsSinceEpoch)
{
    const std::optional<ZoneFile> file = ZoneFile::parse(content);
    if (!file)
        return {};
    const QTimeZone rule = file->rule.isEmpty() ? QTimeZone() : QTimeZone(file->rule);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(atSecsSinceEpoch, QTimeZone::utc());
    const std::optional<qint32> own = file->offsetAt(atSecsSinceEpoch);
    if (rule.isValid() && (!own || rule.offsetFromUtc(at) == *own))
        return rule;
    if (own)
        return QTimeZone(*own);
    // A rule Qt cannot read: the offset of the last transition holds on.
    return file->transitions.empty() ? QTimeZone(file->offsets.front())
                                     : QTimeZone(file->offsets[file->typeOfTransition.back()]);
}

QTimeZone LinuxLocalTimeZone::zone() const
{
    // Looked up on first use (a copy is sought in the whole database) and again only when the
    // setting changes.
    if (!m_zone)
        m_zone = lookUp();
    return *m_zone;
}

QTimeZone LinuxLocalTimeZone::lookUp() const
{
    if (m_tzSet)
        return QTimeZone::systemTimeZone();
    const QFileInfo link(m_path);
    // A copy says its zone only by its content; Qt would fall back to /etc/timezone,
    // which nobody keeps in step with it.
    const QByteArray id = link.isSymLink() ? zoneIdOfLink(link.symLinkTarget())
                          : link.isFile()  ? copiedZoneId()
                                           : QByteArray();
    const QTimeZone named = id.isEmpty() ? QTimeZone() : QTimeZone(id);
    if (named.isValid())
        return named;
    // A file of no name the database knows (built slim, a right/ zone, a zone of one's own):
    // its own rules, as the C library reads them.
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        const QTimeZone own = zoneOfFile(file.read(maxZoneFileBytes), QDateTime::currentSecsSinceEpoch());
        if (own.isValid())
            return own;
    }
    return QTimeZone::systemTimeZone();
}

QByteArray LinuxLocalTimeZone::fingerprint() const
{
    // Where the link points and what the zone file holds: a copied file changes only the latter.
    QByteArray print = QFileInfo(m_path).symLinkTarget().toUtf8();
    print += '\n';
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        print += file.read(maxZoneFileBytes);
    return print;
}

void LinuxLocalTimeZone::look()
{
    // A replaced file drops out of the watch; keep following the new one.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    const QByteArray now = fingerprint();
    if (now == m_seen)
        return;
    m_seen = now;
    m_zone.reset();
    emit changed();
}

} // namespace kov
