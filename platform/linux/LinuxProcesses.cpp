#include "platform/linux/LinuxProcesses.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kov {

namespace {

QByteArray readSmall(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out(1024, Qt::Uninitialized);
    const ssize_t n = ::read(fd, out.data(), size_t(out.size()));
    ::close(fd);
    if (n <= 0)
        return {};
    out.truncate(n);
    return out;
}

// The command name, the parent's id and the start time from /proc/<pid>/stat, which holds
// them all (the same name "comm" holds, so that file need not be read too). The name sits in
// parentheses and may hold spaces or parentheses itself, so it ends at the last ')' and the
// other fields are counted from there. False when there is nothing to read.
bool readStat(const QByteArray& stat, RunningProcess& p, quint64& startTicks)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    p.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1)).trimmed();
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // State, then the parent's id; the start time is the twentieth field after the name.
    p.parentPid = fields.size() >= 2 ? fields[1].toLongLong() : 0;
    startTicks = fields.size() >= 20 ? fields[19].toULongLong() : 0;
    return true;
}

// The program's file name from the "exe" link; empty for another user's program, whose
// link is hidden.
QString programOf(const QByteArray& link)
{
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0)
        return {};
    QString path = QString::fromLocal8Bit(target, qsizetype(n));
    // A program replaced while it runs (an update) reads "/path (deleted)".
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

// Clock ticks since boot now; 0 when the proc root does not say.
quint64 ticksNow(const QByteArray& root)
{
    const QByteArray uptime = readSmall(root + "/uptime");
    bool ok = false;
    const double seconds = uptime.left(uptime.indexOf(' ')).toDouble(&ok);
    return ok && seconds > 0 ? quint64(seconds * double(sysconf(_SC_CLK_TCK))) : 0;
}

} // namespace

LinuxProcesses::LinuxProcesses(QString root, QObject* parent) : Processes(parent), m_root(std::move(root)) {}

QList<RunningProcess> LinuxProcesses::running() const
{
    const QByteArray root = QFile::encodeName(m_root);
    const quint64 now = ticksNow(root);
    const quint64 young = quint64(youngSeconds) * quint64(sysconf(_SC_CLK_TCK));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.constData()), ::closedir);
    if (!dir) {
        m_known.clear();
        m_list.clear();
        return {};
    }
    // The list is made again only when a process came, went or changed.
    bool changed = false;
    qsizetype count = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0' || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        auto known = m_known.find(pid);
        const bool same = known != m_known.end() && known->second.inode == entry->d_ino;
        // Nothing of an old process changes that the list shows.
        if (same && (now == 0 || known->second.startTicks + young <= now)) {
            known->second.seen = m_listing;
            ++count;
            continue;
        }
        const QByteArray folder = root + '/' + entry->d_name;
        RunningProcess p;
        p.pid = pid;
        quint64 start = 0;
        if (!readStat(readSmall(folder + "/stat"), p, start)) {
            // Ended while it was read, or nothing there.
            continue;
        }
        // The same process (a folder the kernel made again, or a young one read again) keeps
        // its program unless it became another one.
        const bool sameProcess =
            known != m_known.end() && known->second.startTicks == start && known->second.process.name == p.name;
        p.executable = sameProcess ? known->second.process.executable : programOf(folder + "/exe");
        if (p.name.isEmpty() && p.executable.isEmpty())
            continue;
        changed = changed || !sameProcess || known->second.process != p;
        m_known[pid] = Known{entry->d_ino, start, p, m_listing};
        ++count;
    }
    // A process that ended is one the listing did not meet.
    if (!changed && count == qsizetype(m_known.size()) && count == m_list.size()) {
        ++m_listing;
        return m_list;
    }
    m_list.clear();
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (it->second.seen == m_listing) {
            m_list.append(it->second.process);
            ++it;
        } else {
            it = m_known.erase(it);
        }
    }
    ++m_listing;
    std::sort(m_list.begin(), m_list.end(), [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return m_list;
}

} // namespace kov
