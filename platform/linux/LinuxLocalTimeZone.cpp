#include "platform/linux/LinuxLocalTimeZone.h"

#include <QFile>
#include <QFileInfo>

namespace kov {

namespace {

// A zone file is a few kilobytes; anything larger is not one and is not read whole.
constexpr qint64 maxZoneFileBytes = 1 << 20;

} // namespace

LinuxLocalTimeZone::LinuxLocalTimeZone(QString localtimePath, QObject* parent)
    : LocalTimeZone(parent)
    , m_path(std::move(localtimePath))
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

QTimeZone LinuxLocalTimeZone::zone() const
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        const QFileInfo link(m_path);
        if (link.isSymLink()) {
            const QByteArray id = zoneIdOfLink(link.symLinkTarget());
            const QTimeZone named = id.isEmpty() ? QTimeZone() : QTimeZone(id);
            if (named.isValid())
                return named;
        }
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
