#include "platform/linux/LinuxLocalTimeZone.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kov {

namespace {

// A zone file is a few kilobytes; anything larger is not one and is not read whole.
constexpr qint64 maxZoneFileBytes = 1 << 20;

} // namespace

LinuxLocalTimeZone::LinuxLocalTimeZone(QString localtimePath, QString zoneinfoPath, QObject* parent)
    : LocalTimeZone(parent)
    , m_path(std::move(localtimePath))
    , m_zoneinfo(std::move(zoneinfoPath))
{
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    if (QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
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

QTimeZone LinuxLocalTimeZone::zone() const
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        const QFileInfo link(m_path);
        // A copy says its zone only by its content; Qt would fall back to /etc/timezone,
        // which nobody keeps in step with it.
        const QByteArray id = link.isSymLink() ? zoneIdOfLink(link.symLinkTarget())
                              : link.isFile()  ? copiedZoneId()
                                               : QByteArray();
        const QTimeZone named = id.isEmpty() ? QTimeZone() : QTimeZone(id);
        if (named.isValid())
            return named;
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
    emit changed();
}

} // namespace kov
