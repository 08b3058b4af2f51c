#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace kov {

// One running program as the system lists it.
struct RunningProcess {
    qint64 pid = 0;
    // The program's file name without its folder ("lunar"), as the kernel knows it; empty
    // when it cannot be read.
    QString executable;
    // Its command name (at most 15 characters on Linux).
    QString name;
    // The process that started it; 0 when unknown.
    qint64 parentPid = 0;
    bool operator==(const RunningProcess&) const = default;
};

// The programs running for this user.
class Processes : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // In the order the system lists them (by process id on Linux).
    virtual QList<RunningProcess> running() const = 0;
};

} // namespace kov
