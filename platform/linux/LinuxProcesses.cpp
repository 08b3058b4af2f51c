#include "platform/linux/LinuxProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kov {

namespace {

QByteArray readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096);
}

// The command name and the parent's id from /proc/<pid>/stat, which holds both (the same
// name "comm" holds, so that file need not be read too). The name sits in parentheses and
// may hold spaces or parentheses itself, so it ends at the last ')' and the other fields
// are counted from there.
void readStat(const QByteArray& stat, RunningProcess& p)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return;
    p.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1)).trimmed();
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // State, then the parent's id.
    p.parentPid = fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

} // namespace

LinuxProcesses::LinuxProcesses(QString root, QObject* parent) : Processes(parent), m_root(std::move(root)) {}

QList<RunningProcess> LinuxProcesses::running() const
{
    QList<RunningProcess> out;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        const QString dir = m_root + QLatin1Char('/') + entry;
        RunningProcess p;
        p.pid = pid;
        readStat(readSmall(dir + QStringLiteral("/stat")), p);
        // Another user's program hides its link; its command name still counts.
        QString target = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        // A program replaced while it runs (an update) reads "/path (deleted)".
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        if (!target.isEmpty())
            p.executable = QFileInfo(target).fileName();
        if (p.name.isEmpty() && p.executable.isEmpty())
            continue; // ended while it was read
        out.append(p);
    }
    std::sort(out.begin(), out.end(), [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return out;
}

} // namespace kov
