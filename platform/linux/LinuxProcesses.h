#pragma once

#include "platform/linux/Internal.h"

#include "platform/Processes.h"

namespace kov {

// The processes under /proc: each numeric folder's "stat" (for the command name and the
// parent) and the "exe" link's file name. A process that ends while it is read, or whose
// files cannot be read, is passed over or keeps the fields that could be read.
class LinuxProcesses final : public Processes {
    Q_OBJECT
public:
    // root: the proc file system's mount point (tests give a folder of their own).
    explicit LinuxProcesses(QString root = QStringLiteral("/proc"), QObject* parent = nullptr);

    QList<RunningProcess> running() const override;

private:
    QString m_root;
};

} // namespace kov
