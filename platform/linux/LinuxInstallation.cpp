#include "platform/linux/LinuxInstallation.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace kov {

namespace {

QString runningTree()
{
    // bin/kovantri inside the tree: the tree is two levels up from the program itself.
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (!program.exists())
        return {};
    QDir dir = program.absoluteDir();
    if (dir.dirName() != QLatin1String("bin") || !dir.cdUp())
        return {};
    return dir.absolutePath();
}

bool writable(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// Another process's updater marked the folder (markInUse) and is still working in it.
bool inUse(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool execve(const QString& program, const QStringList& argv, const QStringList& environment)
{
    std::vector<QByteArray> storage;
    for (const QString& a : argv)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& a : storage)
        args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<QByteArray> added;
    for (const QString& e : environment)
        added.push_back(e.toLocal8Bit());
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const char* text = *e;
        bool replaced = false;
        for (const QByteArray& a : added) {
            const qsizetype eq = a.indexOf('=');
            if (eq > 0 && std::strncmp(text, a.constData(), size_t(eq + 1)) == 0)
                replaced = true;
        }
        if (!replaced)
            env.push_back(*e);
    }
    for (QByteArray& a : added)
        env.push_back(a.data());
    env.push_back(nullptr);
    ::execve(QFile::encodeName(program).constData(), args.data(), env.data());
    return false;
}

} // namespace

LinuxInstallation::LinuxInstallation(QString root, Exec exec)
    : m_root(root.isEmpty() ? runningTree() : QDir(root).absolutePath())
    , m_exec(exec ? std::move(exec) : Exec(execve))
{
}

Installation::Updatable LinuxInstallation::updatable() const
{
    if (m_root.isEmpty() || !QFileInfo(m_root + QLatin1Char('/') + ownTreeMarker()).isFile()
        || !QFileInfo(m_root + QLatin1Char('/') + programPath()).isExecutable())
        return Updatable::NotOwnTree;
    // The swap renames the tree itself, which needs the folder around it too.
    const QString parent = QFileInfo(m_root).absolutePath();
    if (!writable(m_root) || !writable(parent))
        return Updatable::NotWritable;
    return Updatable::Yes;
}

QString LinuxInstallation::exchange(const QString& a, const QString& b)
{
    // One rename that swaps both names: at no moment is the tree missing or half replaced.
    const long r = ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                             QFile::encodeName(b).constData(), 2 /* RENAME_EXCHANGE */);
    if (r == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString LinuxInstallation::restart(const QStringList& arguments, const QString& replacedTree)
{
    const QString program = m_root + QLatin1Char('/') + programPath();
    QStringList argv{program};
    argv += arguments;
    QStringList environment;
    if (!replacedTree.isEmpty())
        environment << QString::fromLatin1(replacedVariable) + QLatin1Char('=') + replacedTree;
    errno = 0;
    if (m_exec(program, argv, environment))
        return {};
    return QString::fromLocal8Bit(std::strerror(errno ? errno : ENOEXEC));
}

QString LinuxInstallation::replacedTree() const
{
    const QString path = qEnvironmentVariable(replacedVariable);
    if (path.isEmpty() || m_root.isEmpty())
        return {};
    // Only a tree the updater itself set aside next to this one is ever removed.
    const QFileInfo info(path);
    if (info.absolutePath() != QFileInfo(m_root).absolutePath() || !info.fileName().startsWith(oldTreePrefix())
        || info.isSymLink() || !info.isDir())
        return {};
    return info.absoluteFilePath();
}

std::shared_ptr<void> LinuxInstallation::markInUse(const QString& folder) const
{
    // A lock on the folder itself: it goes with the process, also when the process is killed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<int>(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
    });
}

QStringList LinuxInstallation::leftOvers(const QString& workFolder) const
{
    QStringList out;
    // A real folder of this user, never a link to one: a shared temporary folder may hold
    // names like ours that others made.
    auto collect = [&out, this](const QString& folder, const QStringList& prefixes) {
        if (folder.isEmpty())
            return;
        QDir dir(folder);
        QStringList patterns;
        for (const QString& p : prefixes)
            patterns << p + QLatin1Char('*');
        for (const QString& name : dir.entryList(patterns, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
            const QString path = dir.absoluteFilePath(name);
            if (QDir(path).absolutePath() == QDir(m_root).absolutePath())
                continue;
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
                continue;
            if (inUse(path))
                continue;
            out << path;
        }
    };
    if (!m_root.isEmpty())
        collect(QFileInfo(m_root).absolutePath(), {newTreePrefix(), oldTreePrefix()});
    collect(workFolder, {workFolderPrefix()});
    return out;
}

} // namespace kov
