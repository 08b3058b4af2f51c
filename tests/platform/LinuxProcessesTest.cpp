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
};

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
