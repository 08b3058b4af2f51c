#pragma once

#include "platform/linux/Internal.h"

#include "platform/Processes.h"

#include <unordered_map>

namespace kov {

// The processes under /proc: each numeric folder's "stat" (for the command name, the parent
// and the start time) and the "exe" link's file name. A process that ends while it is read,
// or whose files cannot be read, is passed over or keeps the fields that could be read.
//
// Asked every second by a window that watches for other programs, so each process is read
// once: a later listing reads only the folders that are new since the one before. A process
// id the kernel gave to another process since is told apart by the folder's inode number and
// the start time. A process younger than a few seconds is read again each time, since a
// program started through a launcher (a shell that forks, then runs the program) takes its
// name only when the launcher's copy becomes it.
class LinuxProcesses final : public Processes {
    Q_OBJECT
public:
    // How long after its start a process is read again at every listing.
    static constexpr int youngSeconds = 5;

    // root: the proc file system's mount point (tests give a folder of their own).
    explicit LinuxProcesses(QString root = QStringLiteral("/proc"), QObject* parent = nullptr);

    QList<RunningProcess> running() const override;

private:
    struct Known {
        quint64 inode = 0;
        // Clock ticks after boot; 0 when unknown.
        quint64 startTicks = 0;
        RunningProcess process;
        // The listing that last met it.
        quint64 seen = 0;
    };

    QString m_root;
    mutable std::unordered_map<qint64, Known> m_known;
    mutable QList<RunningProcess> m_list;
    mutable quint64 m_listing = 1;
};

} // namespace kov
