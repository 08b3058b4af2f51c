#pragma once

#include "platform/linux/Internal.h"

#include "platform/LocalTimeZone.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>

#include <optional>

namespace kov {

// The system's zone setting, /etc/localtime: a link into the zone database, replaced when
// the user picks another zone (timedatectl, the desktop's settings), or on some systems a
// copy of the zone's file. Its folder is watched, since a replaced link is a new file that
// a watch on the old one never sees.
class LinuxLocalTimeZone final : public LocalTimeZone {
    Q_OBJECT
public:
    // localtimePath: tests point it at a link or a copy in a temporary folder; zoneinfoPath:
    // the zone database a copy is looked up in.
    explicit LinuxLocalTimeZone(QString localtimePath = QStringLiteral("/etc/localtime"),
                                QString zoneinfoPath = QStringLiteral("/usr/share/zoneinfo"), QObject* parent = nullptr);

    // TZ, when set, decides for the whole process; else the zone the link names, or the zone
    // of the database whose file holds what the copy holds, or else the rules of the zone file
    // itself; else what Qt finds for the system. Looked up when the setting changes, not on
    // each call.
    QTimeZone zone() const override;

    // The zone a zone file (TZif) describes, as the C library reads it: the offset its own
    // transitions give for the moment, and its closing rule for the times after them. The rule
    // stands for the zone where it agrees with the file at that moment; else the moment's
    // offset, fixed. Invalid for anything that is not a zone file.
    static QTimeZone zoneOfFile(const QByteArray& content, qint64 atSecsSinceEpoch);

    // The id of the zone under root whose file has exactly these bytes; empty when none has.
    // Zones of one content are alike for every rule, so the first found in name order serves.
    static QByteArray zoneIdOfContent(const QString& root, const QByteArray& content);

    // The zone id a link target names: what follows "zoneinfo/" (the database may also sit
    // under "zoneinfo/posix/" or "zoneinfo/right/"); empty when it names none.
    static QByteArray zoneIdOfLink(const QString& linkTarget);

private:
    void look();
    QByteArray fingerprint() const;
    QTimeZone lookUp() const;

    // The zone a copied file holds, looked up once per content.
    QByteArray copiedZoneId() const;

    QString m_path;
    QString m_zoneinfo;
    QFileSystemWatcher m_watcher;
    QByteArray m_seen;
    // TZ is read once: a process's environment stays as it started.
    bool m_tzSet = false;
    mutable std::optional<QTimeZone> m_zone;
    mutable bool m_copyLooked = false;
    mutable QByteArray m_copyContent;
    mutable QByteArray m_copyZone;
};

} // namespace kov
