#include "platform/linux/LinuxProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kov;

namespace {

// A proc folder of the test's own with the files the service reads.
struct ProcTree {
    QTemporaryDir dir;
    void add(const QString& pid, const QByteArray& stat, const QString& exe = {})
    {
        const QString d = dir.path() + "/" + pid;
        QDir().mkpath(d);
        auto write = [&](const QString& name, const QByteArray& text) {
            if (text.isNull())
                return;
            QFile f(d + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write("stat", stat);
        if (!exe.isEmpty())
            QFile::link(exe, d + "/exe");
    }
    // The kernel's stat line of a process started `start` clock ticks after boot.
    static QByteArray stat(int pid, const QByteArray& name, int parent, quint64 start)
    {
        return QByteArray::number(pid) + " (" + name + ") S " + QByteArray::number(parent)
            + " 1 1 0 -1 4194560 100 0 0 0 1 1 0 0 20 0 1 0 " + QByteArray::number(start) + " 1000 100\n";
    }
    void setStat(const QString& pid, const QByteArray& stat)
    {
        QFile f(dir.path() + "/" + pid + "/stat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(stat);
    }
    void setUptime(double seconds)
    {
        QFile f(dir.path() + "/uptime");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(seconds, 'f', 2) + " 1000.00\n");
    }
    // The process ends and the kernel gives its id to a new one: a new folder, made while
    // the old one still exists, so it cannot get the old inode number.
    void reuse(const QString& pid, const QByteArray& stat, const QString& exe)
    {
        add(pid + "-new", stat, exe);
        ASSERT_TRUE(QDir(dir.path() + "/" + pid).removeRecursively());
        ASSERT_TRUE(QDir(dir.path()).rename(pid + "-new", pid));
    }
    void remove(const QString& pid) { ASSERT_TRUE(QDir(dir.path() + "/" + pid).removeRecursively()); }
};

QStringList names(const QList<RunningProcess>& list)
{
    QStringList out;
    for (const RunningProcess& p : list)
        out.append(QString::number(p.pid) + ":" + p.name + "/" + p.executable);
    return out;
}

TEST(LinuxProcesses, ReadsNameParentAndProgramOfEachProcessInIdOrder)
{
    ProcTree proc;
    proc.add("1200", "1200 (lunar) S 1 1200 1200 0", "/opt/Lunar/lunar");
    // A command name with spaces and parentheses; the program was replaced while it ran.
    proc.add("37", "37 (a (b) c) R 1200 37 37 0", "/usr/bin/monitorcontrol (deleted)");
    // Another user's process: no readable link, its name still counts.
    proc.add("99", "99 (DisplayBuddy) S 2 99 99 0");
    // Not processes, or one that ended while it was read.
    proc.add("self", "1 (x) S 0");
    proc.add("sys", "1 (x) S 0");
    proc.add("4000", QByteArray());

    const QList<RunningProcess> list = LinuxProcesses(proc.dir.path()).running();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], (RunningProcess{37, "monitorcontrol", "a (b) c", 1200}));
    EXPECT_EQ(list[1], (RunningProcess{99, "", "DisplayBuddy", 2}));
    EXPECT_EQ(list[2], (RunningProcess{1200, "lunar", "lunar", 1}));
}

// Asked every second with hundreds of processes, the service reads a process's files once:
// a later listing reads only the folders new since the last one (a changed stat file of an
// old process goes unread), a process id given to another process is read again, and a
// young process is read again until it is a few seconds old, so a program that a launcher
// becomes after its start is seen under its own name.
TEST(LinuxProcesses, ReadsOnlyProcessesNewSinceTheLastListing)
{
    const quint64 hz = quint64(sysconf(_SC_CLK_TCK));
    ProcTree proc;
    proc.setUptime(1000);
    for (int pid = 100; pid < 600; ++pid)
        proc.add(QString::number(pid), ProcTree::stat(pid, "worker", 1, 10 * hz), "/usr/bin/worker");
    LinuxProcesses processes(proc.dir.path());
    ASSERT_EQ(processes.running().size(), 500);

    // An old process's files are not read again.
    proc.setStat("100", ProcTree::stat(100, "renamed", 1, 10 * hz));
    // A new one is read at the next listing, one gone is left out.
    proc.add("700", ProcTree::stat(700, "lunar", 1, 999 * hz), "/opt/Lunar/lunar");
    proc.remove("101");
    // The id of an ended process now belongs to another.
    proc.reuse("102", ProcTree::stat(102, "monitorcontrol", 1, 998 * hz), "/usr/bin/monitorcontrol");
    // A shell that a launcher started, which becomes the program after the listing.
    proc.add("800", ProcTree::stat(800, "sh", 700, 999 * hz), "/usr/bin/dash");
    QList<RunningProcess> list = processes.running();
    ASSERT_EQ(list.size(), 501);
    EXPECT_EQ(names(list.mid(0, 2)), (QStringList{"100:worker/worker", "102:monitorcontrol/monitorcontrol"}));
    EXPECT_EQ(names(list.mid(499)), (QStringList{"700:lunar/lunar", "800:sh/dash"}));
    EXPECT_EQ(list[499].parentPid, 1);

    proc.setStat("800", ProcTree::stat(800, "DisplayBuddy", 700, 999 * hz));
    QFile::remove(proc.dir.path() + "/800/exe");
    QFile::link("/opt/DisplayBuddy/DisplayBuddy", proc.dir.path() + "/800/exe");
    list = processes.running();
    EXPECT_EQ(names(list.mid(500)), QStringList{"800:DisplayBuddy/DisplayBuddy"});
    EXPECT_EQ(list[500].parentPid, 700);

    // Past its first seconds a process is old like the others.
    proc.setUptime(999 + LinuxProcesses::youngSeconds + 1);
    processes.running();
    proc.setStat("800", ProcTree::stat(800, "renamed", 700, 999 * hz));
    EXPECT_EQ(names(processes.running().mid(500)), QStringList{"800:DisplayBuddy/DisplayBuddy"});
}

TEST(LinuxProcesses, FindsThisTestInTheRealProcList)
{
    const QList<RunningProcess> list = LinuxProcesses().running();
    const qint64 me = getpid();
    const auto it = std::find_if(list.begin(), list.end(), [&](const RunningProcess& p) { return p.pid == me; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->executable, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(it->parentPid, qint64(getppid()));
}

} // namespace
