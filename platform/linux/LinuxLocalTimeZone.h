#pragma once

#include "platform/linux/Internal.h"

#include "platform/LocalTimeZone.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>

namespace kov {

// The system's zone setting, /etc/localtime: a link into the zone database, replaced when
// the user picks another zone (timedatectl, the desktop's settings). Its folder is watched,
// since a replaced link is a new file that a watch on the old one never sees.
class LinuxLocalTimeZone final : public LocalTimeZone {
    Q_OBJECT
public:
    // localtimePath: tests point it at a link in a temporary folder.
    explicit LinuxLocalTimeZone(QString localtimePath = QStringLiteral("/etc/localtime"), QObject* parent = nullptr);

    // TZ, when set, decides for the whole process; else the zone the link names; else what
    // Qt finds for the system.
    QTimeZone zone() const override;

    // The zone id a link target names: what follows "zoneinfo/" (the database may also sit
    // under "zoneinfo/posix/" or "zoneinfo/right/"); empty when it names none.
    static QByteArray zoneIdOfLink(const QString& linkTarget);

private:
    void look();
    QByteArray fingerprint() const;

    QString m_path;
    QFileSystemWatcher m_watcher;
    QByteArray m_seen;
};

} // namespace kov
